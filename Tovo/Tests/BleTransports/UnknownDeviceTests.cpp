/*
 * Runs a device of unknown type against a simulated peripheral and checks, through the log, how
 * its setup explores the services found there. Setup hands over its result before it returns,
 * while the log lines may come later and are waited for. On a plain transport the same setup
 * succeeds too, but lists no services.
 */
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"
#include "Tovo/Sources/Devices/UnknownDevice.hpp"
#include "Tovo/Sources/Transports/PexorT71Transport.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"

namespace tovo::testing {
namespace {

using platform::BleUuid;
using platform::Data;
using peers::BleSerialPeer;
namespace BleProperty = platform::BleProperty;

class UnknownDeviceTest : public BleTestFixture {};

TEST_F(UnknownDeviceTest, ExploresEveryServiceSubscribingAndReading) {
    BleSerialPeer::Layout layout;
    layout.service = *BleUuid::fromString("46409be5-6967-4557-8e70-784e1e55263b");
    layout.notifyCharacteristic = *BleUuid::fromString("720330f4-1db7-4fd7-ae5a-87e5bd942880");
    layout.writeCharacteristic = *BleUuid::fromString("708346f9-2a8f-4df6-aba8-b94625aede49");
    // The first characteristic can be read and notifies, so both log lines are expected of it. The
    // second has no read property: it must be listed, but no notifying state may be logged for it.
    layout.extraServices.push_back(platform::SimulatedService{
        BleUuid::from16(0x1800),
        {platform::SimulatedCharacteristic{BleUuid::from16(0x2A00), BleProperty::read | BleProperty::notify,
                                           Data::fromString("Name\r"), {}, 0},
         platform::SimulatedCharacteristic{BleUuid::from16(0x2A01), BleProperty::notify | 0x100, Data{}, {}, 0}},
        {},
        true,
        0});
    BleSerialPeer peer(world, layout);
    auto transport = open<PexorT71Transport>(*peer.device());
    auto device = Device::make<UnknownDevice>("Unknown", std::nullopt, transport);
    EXPECT_EQ(device->deviceType(), DeviceType::unknown);
    bool done = false;
    device->setup([&](platform::Result<void> result) { done = result.has_value(); });
    EXPECT_TRUE(done);
    // The carriage return in the value shows up as [0D]. This wait comes first so that the check
    // for an absent line below has a filled log to search.
    ASSERT_TRUE(runUntil([&] { return logged("], data: Name[0D]"); }));
    EXPECT_TRUE(logged("[tovo] SERVICES: 46409BE5-6967-4557-8E70-784E1E55263B, 1800"));
    EXPECT_TRUE(logged("[tovo] CHARACTERISTICS: 2A00, 2A01"));
    EXPECT_TRUE(logged("[tovo] [1800] - [2A00], isNotifying: true"));
    EXPECT_TRUE(logged("[tovo] [1800] - [2A00], data: Name[0D]"));
    EXPECT_FALSE(logged("[2A01], isNotifying"));
}

TEST_F(UnknownDeviceTest, OnAnotherLinkSetupSucceedsAndLogsNothing) {
    auto device = Device::make<UnknownDevice>("Unknown", std::nullopt, Transport::create());
    bool done = false;
    device->setup([&](platform::Result<void> result) { done = result.has_value(); });
    EXPECT_TRUE(done);
    // Queued work has to run first, or the missing line would prove nothing.
    drain();
    EXPECT_FALSE(logged("SERVICES"));
}

}  // namespace
}  // namespace tovo::testing
