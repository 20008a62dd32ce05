/*
 * Checks what a device selector panel hands back before and after it runs, and how a device turns
 * its address text into bytes and into a description. The panel tests script a simulated panel and
 * either use it directly or fetch it through a stack. The address tests need no stack, since a
 * simulated device can be created alone.
 */
#include "Platform/RfcommStack/RfcommStack.hpp"
#include "Platform/RfcommStack/SimulatedDeviceSelector.hpp"
#include "Platform/RfcommStack/SimulatedRfcommDevice.hpp"
#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(RfcommDeviceSelector, TheDefaultStackHasNoPanel) {
    // Goes back to the default stack first, so a stack installed by an earlier test cannot decide
    // the result.
    RfcommStack::setCurrent(nullptr);
    EXPECT_EQ(RfcommStack::current()->createDeviceSelector(), nullptr);
}

TEST(RfcommDeviceSelector, TheSimulatedStackHandsOutTheScriptedPanelOnly) {
    auto stack = std::make_shared<SimulatedRfcommStack>();
    EXPECT_EQ(stack->createDeviceSelector(), nullptr);
    auto panel = std::make_shared<SimulatedDeviceSelector>();
    stack->setDeviceSelector(panel);
    EXPECT_EQ(stack->createDeviceSelector(), panel);
    // Setting null takes the panel away again, which returns the stack to its starting state.
    stack->setDeviceSelector(nullptr);
    EXPECT_EQ(stack->createDeviceSelector(), nullptr);
}

TEST(RfcommDeviceSelector, KeepsWhatTheHostSetForTheTestToRead) {
    SimulatedDeviceSelector panel;
    panel.setTitle("Title");
    panel.setDescriptionText("Line 1\nLine 2");
    panel.addAllowedServiceUuid(RfcommDevice::serialPortServiceClass);
    panel.setSearchAttributes(
        {DeviceSearchAttributes::alwaysStartInquiry | DeviceSearchAttributes::discardCachedResults, 0});
    EXPECT_EQ(panel.title(), "Title");
    EXPECT_EQ(panel.descriptionText(), "Line 1\nLine 2");
    EXPECT_EQ(panel.allowedServiceUuids(), std::vector<uint32_t>{0x1101});
    ASSERT_TRUE(panel.searchAttributes());
    // The two option flags combined must read back as 3, so neither may be lost or replaced by the
    // other.
    EXPECT_EQ(panel.searchAttributes()->options, 3u);
    EXPECT_EQ(panel.searchAttributes()->maxResults, 0u);
}

TEST(RfcommDeviceSelector, AnUnscriptedPanelIsCancelledAndGivesNoResults) {
    SimulatedDeviceSelector panel;
    EXPECT_EQ(panel.runModal(), DeviceSelector::cancelledResult);
    EXPECT_FALSE(panel.results());
}

TEST(RfcommDeviceSelector, AChosenDeviceIsGivenOnlyAfterTheRun) {
    SimulatedDeviceSelector panel;
    auto device = SimulatedRfcommDevice::create({.address = "00:1a:7d:da:71:13", .name = "Reader-A"});
    panel.answerChosen({device});
    EXPECT_FALSE(panel.results()) << "nothing is chosen before the panel ran";
    EXPECT_EQ(panel.runModal(), DeviceSelector::chosenResult);
    EXPECT_EQ(panel.runCount(), 1);
    // Asserted rather than expected, because the lines below dereference the result.
    ASSERT_TRUE(panel.results());
    ASSERT_EQ(panel.results()->size(), 1u);
    EXPECT_EQ(panel.results()->front(), device);
}

TEST(RfcommDeviceAddress, ReadsSixBytesFromTheAddressTextOrNone) {
    using Bytes = std::array<uint8_t, 6>;
    // Hex digits count in either case, but the colons are required: the same twelve digits without
    // separators or with dashes give no address. One bad digit (1g) or a trailing colon rejects
    // the whole text instead of giving the bytes read so far.
    const struct {
        std::string text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"00:1a:7d:da:71:13", Bytes{0x00, 0x1a, 0x7d, 0xda, 0x71, 0x13}},
        {"FF:1A:7D:DA:71:0B", Bytes{0xff, 0x1a, 0x7d, 0xda, 0x71, 0x0b}},
        {"", std::nullopt},
        {"001a7dda7113", std::nullopt},
        {"00-1a-7d-da-71-13", std::nullopt},
        {"00:1a:7d:da:71:1g", std::nullopt},
        {"00:1a:7d:da:71:13:", std::nullopt},
    };
    for (const auto& c : cases) {
        auto device = SimulatedRfcommDevice::create({.address = c.text});
        // The text is printed on failure because all rows share this one check.
        EXPECT_EQ(device->address(), c.bytes) << c.text;
    }
}

TEST(RfcommDeviceAddress, DescriptionNamesTheDeviceAndItsAddress) {
    EXPECT_EQ(SimulatedRfcommDevice::create({.address = "00:1a:7d:da:71:13", .name = "Reader-A"})->description(),
              "Bluetooth device \"Reader-A\", 00:1a:7d:da:71:13");
    // An empty scenario has neither name nor address, and each gap gets its own wording.
    EXPECT_EQ(SimulatedRfcommDevice::create({})->description(), "Bluetooth device without name, no address");
}

} // namespace
