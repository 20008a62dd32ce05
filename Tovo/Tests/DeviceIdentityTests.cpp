/*
 * Checks the small value types that say what a device is and what is sent to trigger it.
 * Enumerations are looked up by raw number or by text and turned back into text, and a number or
 * text that matches nothing gives nullopt. A trigger command is compared through the bytes it
 * produces and also goes to JSON and back. Identifiers are checked for their text form, equality,
 * hash and transport. No test here needs a device, a clock or a queue.
 */
#include "Tovo/Sources/ConnectionState.hpp"
#include "Tovo/Sources/DeviceIdentifier.hpp"
#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/Sources/TriggerCommand.hpp"
#include "Tovo/Sources/TriggerReadType.hpp"
#include "Platform/Testing/CaseName.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace tovo {
namespace {

using platform::Data;

// Text is matched exactly, letter case included: the spelling with a trailing "e" is a second key
// for pexorUltraZV7, while its lower-case form finds nothing.
TEST(DeviceType, LookupByTextAndRaw) {
    EXPECT_EQ(deviceType("Bluetooth RFCOMM Devcie"), DeviceType::bluetoothRfcomm);
    EXPECT_EQ(deviceType("Bluetooth RFCOMM Device"), std::nullopt);
    EXPECT_EQ(deviceType("Pexor\u00ae Ultra ZV7"), DeviceType::pexorUltraZV7);
    EXPECT_EQ(deviceType("Pexor\u00ae Ultra ZV7e"), DeviceType::pexorUltraZV7);
    EXPECT_EQ(deviceType("karvo\u00ae Ultra ZV7"), DeviceType::karvoUltraZV7);
    EXPECT_EQ(deviceType("pexor\u00ae ultra zv7e"), std::nullopt);
    // The list holds 36 types, and raw value 36 is already refused, as is a negative one. Adding a
    // type means changing this number, the size below and perhaps the last element.
    EXPECT_EQ(deviceType(int64_t{36}), std::nullopt);
    EXPECT_EQ(deviceType(int64_t{-1}), std::nullopt);
    EXPECT_EQ(allDeviceTypes().size(), 36u);
    EXPECT_EQ(allDeviceTypes().front(), DeviceType::unknown);
    EXPECT_EQ(allDeviceTypes().back(), DeviceType::karvoKPX);
    // The round trip fails if two types share a description, because the lookup can return just
    // one of them.
    for (const auto type : allDeviceTypes()) {
        EXPECT_EQ(deviceType(description(type)), type) << description(type);
    }
}

// The constructor takes the text, then appendCR, then isHex, so the two flags are easily swapped
// when a row is added.
struct TriggerCase {
    TriggerCommand command;
    Data expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TriggerCase; without it a failing row is printed as raw bytes.
void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << c.command.command << (c.command.isHex ? " hex" : " text") << (c.command.appendCR ? " CR" : "");
}

class TriggerCommandBytesTest : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(TriggerCommandBytesTest, GivesWireBytes) {
    EXPECT_EQ(GetParam().command.data(), GetParam().expected);
}

// The same text "41 42" gives 41 42 0D as hex but six bytes as text, where the digits and the
// space are sent as characters. Text outside ASCII, as in the third row, adds no bytes, so the CR
// alone is left. Hex with an odd number of digits is filled up at the front: "ABC" becomes 0A BC.
INSTANTIATE_TEST_SUITE_P(Table, TriggerCommandBytesTest,
                         ::testing::Values(TriggerCase{TriggerCommand("41 42", true, true), Data{0x41, 0x42, 0x0D}},
                                           TriggerCase{TriggerCommand("41 42", true, false),
                                                       Data{0x34, 0x31, 0x20, 0x34, 0x32, 0x0D}},
                                           TriggerCase{TriggerCommand("\u00e9", true, false), Data{0x0D}},
                                           TriggerCase{TriggerCommand("T", false, false), Data{0x54}},
                                           TriggerCase{TriggerCommand("", false, false), Data{}},
                                           TriggerCase{TriggerCommand("ABC", false, true), Data{0x0A, 0xBC}}),
                         [](const auto& info) {
                             // Test names must be unique within the suite; the two "41 42" rows
                             // differ here just by the leading word.
                             const auto& command = info.param.command;
                             return platform::testing::caseName((command.isHex ? "hex " : "text ") + command.command +
                                                                (command.appendCR ? " with CR" : ""));
                         });

// Equality looks at the resulting bytes and not at the fields: "AB" as text with CR and "41420D"
// as hex without CR both give 41 42 0D.
TEST(TriggerCommand, EqualityByBytesAndSharedCustom) {
    EXPECT_TRUE(TriggerCommand("AB", true, false).isEqual(TriggerCommand("41420D", false, true)));
    EXPECT_FALSE(TriggerCommand("AB", true, false).isEqual(TriggerCommand("AB", false, false)));
    EXPECT_TRUE(TriggerCommand().appendCR);
    EXPECT_FALSE(TriggerCommand::custom()->appendCR);
    // custom() hands out one shared object, while copy() makes a separate one that is still equal
    // by its bytes.
    EXPECT_EQ(TriggerCommand::custom().get(), TriggerCommand::custom().get());
    const auto copy = TriggerCommand::custom()->copy();
    EXPECT_NE(copy.get(), TriggerCommand::custom().get());
    EXPECT_TRUE(copy->isEqual(*TriggerCommand::custom()));
}

// The JSON text is compared literally, so the order of the keys counts too. When reading, a
// missing isHex is refused and not filled with a default, and malformed text gives nullopt.
TEST(TriggerCommand, JsonForm) {
    const TriggerCommand command("41", false, true);
    EXPECT_EQ(command.jsonText(), R"({"command":"41","appendCR":false,"isHex":true})");
    const auto back = TriggerCommand::fromJson(command.jsonText());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->command, "41");
    EXPECT_FALSE(back->appendCR);
    EXPECT_TRUE(back->isHex);
    EXPECT_FALSE(TriggerCommand::fromJson(R"({"command":"41","appendCR":false})").has_value());
    EXPECT_FALSE(TriggerCommand::fromJson("not json").has_value());
}

// A BLE identifier is put into upper case, which is why spellings that differ in case are equal
// and must have equal hashes.
TEST(DeviceIdentifier, DescriptionsEqualityAndHash) {
    const auto ble = DeviceIdentifier::ble("0f1e2d3c-aaaa-bbbb-cccc-0123456789ab");
    EXPECT_EQ(ble.description(), "B:0F1E2D3C-AAAA-BBBB-CCCC-0123456789AB");
    EXPECT_EQ(ble, DeviceIdentifier::ble("0F1E2D3C-AAAA-BBBB-CCCC-0123456789AB"));
    EXPECT_EQ(ble.hash(), DeviceIdentifier::ble("0F1E2D3C-aaaa-BBBB-CCCC-0123456789AB").hash());
    EXPECT_EQ(DeviceIdentifier::mfi(7).description(), "M: 7");
    EXPECT_EQ(DeviceIdentifier::unknown("").description(), "U:");
    EXPECT_EQ(DeviceIdentifier::dunlin("10.0.0.2").description(), "W:10.0.0.2");
    EXPECT_EQ(DeviceIdentifier::serial("/dev/ttyUSB0").description(), "S:/dev/ttyUSB0");
    EXPECT_EQ(DeviceIdentifier::rfcomm("00:11").description(), "R:00:11");
    // Equality takes in the kind of identifier but the hash does not: the two "x" identifiers
    // collide, yet a hashed container still keeps them apart by equality.
    EXPECT_NE(DeviceIdentifier::serial("x"), DeviceIdentifier::rfcomm("x"));
    EXPECT_EQ(DeviceIdentifier::serial("x").hash(), DeviceIdentifier::rfcomm("x").hash());
    EXPECT_EQ(DeviceIdentifier::serial("x").transportType(), DeviceTransportType::serial);
    EXPECT_EQ(DeviceIdentifier::mfi(1).transportType(), DeviceTransportType::mfi);
    EXPECT_TRUE(DeviceIdentifier::mfi(1).isMfi());
    EXPECT_FALSE(DeviceIdentifier::mfi(1).isBle());
}

TEST(DeviceIdentity, SmallEnumerations) {
    EXPECT_EQ(description(ConnectionState::connecting), "connecting");
    EXPECT_EQ(connectionState(3), std::nullopt);
    EXPECT_EQ(description(TriggerReadType::rfid), "RFID");
    EXPECT_EQ(triggerReadType(2), std::nullopt);
    EXPECT_EQ(description(DeviceTransportType::ble), "Bluetooth\u00ae Low Energy");
    EXPECT_EQ(deviceTransportType(6), std::nullopt);
}

}  // namespace
}  // namespace tovo
