/*
 * Checks how battery readings travel from a simulated peer through the transport's battery client
 * to the device. The layout decides which battery characteristics exist, connecting creates and
 * starts the client, and moving the manual clock makes its timers read. Timers are set up on the
 * main queue, so a test drains the queue before it counts them or moves the clock. The remaining
 * cases cover decoding the power state byte, a peer without the service, restarting, and the hook
 * that turns the client off.
 */
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"
#include "Tovo/Sources/Transports/BLEBatteryClient.hpp"
#include "Tovo/Sources/Transports/BatteryPowerState.hpp"
#include "Tovo/Sources/Transports/PexorT71Transport.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"

namespace tovo::testing {
namespace {

using platform::BleUuid;
using platform::Data;
using peers::BleSerialPeer;

// Passing nullopt leaves the battery service out; everything else matches what the T71 transport
// needs to connect.
BleSerialPeer::Layout layoutWith(std::optional<platform::SimulatedService> battery) {
    BleSerialPeer::Layout layout;
    layout.service = *BleUuid::fromString("46409be5-6967-4557-8e70-784e1e55263b");
    layout.notifyCharacteristic = *BleUuid::fromString("720330f4-1db7-4fd7-ae5a-87e5bd942880");
    layout.writeCharacteristic = *BleUuid::fromString("708346f9-2a8f-4df6-aba8-b94625aede49");
    if (battery) {
        layout.extraServices.push_back(*battery);
    }
    return layout;
}

// Counts how often the client tells its delegate about a battery update, so a test can see missing
// and doubled calls.
class CountingDevice : public Device {
public:
    using Device::Device;
    void transportDidUpdateBattery() override { ++updates; }
    int updates = 0;
};

class BatteryTest : public BleTestFixture {};

// The byte holds four fields of two bits, lowest first, where 0 is n/a, 1 unsupported, 2 no and 3
// yes. 0xBB is 10 11 10 11 in binary, which from the low end reads yes, no, yes, no. A byte of
// zero gives a single "n/a" instead of four.
TEST(BatteryPowerStateTest, DescribesEachField) {
    const std::pair<uint8_t, const char*> cases[] = {
        {0x00, "n/a"},
        {0x01, "Battery present: unsupported, discharging: n/a, charging: n/a, criticalLowLevel: n/a"},
        {0xBB, "Battery present: yes, discharging: no, charging: yes, criticalLowLevel: no"},
        {0xFF, "Battery present: yes, discharging: yes, charging: yes, criticalLowLevel: yes"},
    };
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(BatteryPowerState(raw).description(), text) << int(raw);
    }
    // Two bits hold 0 to 3, so 4 has no meaning and yields no value.
    EXPECT_FALSE(BatteryPowerState::parameterValue(4).has_value());
    EXPECT_EQ(BatteryPowerState::parameterValue(3), BatteryPowerState::ParameterValue::yes);
    EXPECT_NE(BatteryPowerState(0x01), *BatteryPowerState::unknown());
}

TEST_F(BatteryTest, LevelWithPowerStateByteIsReadHalfASecondAfterStartAndTellsTheDevice) {
    BleSerialPeer peer(world, layoutWith(BleSerialPeer::batteryService(Data{0x50, 0xBB})));
    auto transport = open<PexorT71Transport>(*peer.device());
    auto device = Device::make<CountingDevice>("T71", std::string("T71"), transport);
    auto client = transport->batteryClient();
    ASSERT_NE(client, nullptr);
    // Set before the first reading is due, so that this reading already reaches the device.
    client->setDelegate(device);
    // The level is -1 until a reading has arrived.
    EXPECT_EQ(client->batteryPercentage, -1);
    drain();
    EXPECT_EQ(client->timerCount(), 1u);
    advance(0.5);
    // The first byte, 0x50, is the level of 80; the second, 0xBB, is the power state.
    ASSERT_TRUE(runUntil([&] { return client->batteryPercentage == 80; }));
    ASSERT_NE(client->batteryPowerState, nullptr);
    EXPECT_EQ(client->batteryPowerState->description(),
              "Battery present: yes, discharging: no, charging: yes, criticalLowLevel: no");
    EXPECT_EQ(device->updates, 1);
    EXPECT_TRUE(logged("[tovo] [BATT] level: 80, data: '50BB', delegate: "));

    peer.device()->setValue(BleUuid::from16(0x180F), BleUuid::from16(0x2A19), Data{0x21});
    // The new value is picked up within 30 more seconds of the manual clock, and it counts as one
    // further update.
    advance(30.0);
    ASSERT_TRUE(runUntil([&] { return client->batteryPercentage == 0x21; }));
    EXPECT_EQ(device->updates, 2);
}

TEST_F(BatteryTest, OneByteLevelLeavesThePowerStateUnknown) {
    BleSerialPeer peer(world, layoutWith(BleSerialPeer::batteryService(Data{0x64})));
    auto transport = open<PexorT71Transport>(*peer.device());
    advance(0.5);
    ASSERT_TRUE(runUntil([&] { return transport->batteryPercentage() == 100; }));
    // With no second byte the state stays null, and the transport describes that as "n/a".
    EXPECT_EQ(transport->batteryClient()->batteryPowerState, nullptr);
    EXPECT_EQ(transport->batteryPowerStateDescription(), "n/a");
}

TEST_F(BatteryTest, LevelStateAndPowerStateCharacteristicsEachSetTheirValue) {
    BleSerialPeer peer(world,
                       layoutWith(BleSerialPeer::batteryService(std::nullopt, Data{0x2A, 0xFF}, Data{0x01})));
    auto transport = open<PexorT71Transport>(*peer.device());
    auto client = transport->batteryClient();
    ASSERT_NE(client, nullptr);
    drain();
    // Two characteristics, two timers; the tests with a single level characteristic expect one.
    EXPECT_EQ(client->timerCount(), 2u);
    advance(0.5);
    // The level 42 is 0x2A from the first value. The two readings arrive separately, so the wait
    // asks for both.
    ASSERT_TRUE(runUntil([&] { return client->batteryPercentage == 42 && client->batteryPowerState; }));
    // This text belongs to the 0x01 of the power state characteristic, not to the 0xFF that
    // follows the level.
    EXPECT_EQ(client->batteryPowerState->description(),
              "Battery present: unsupported, discharging: n/a, charging: n/a, criticalLowLevel: n/a");
}

// A missing battery service must not fail the connect. The log line shows that a client was
// created on the way, yet the transport holds none afterwards.
TEST_F(BatteryTest, WithoutBatteryServiceTheLinkConnectsWithoutAClient) {
    BleSerialPeer peer(world, layoutWith(std::nullopt));
    auto result = std::make_shared<std::optional<platform::Result<void>>>();
    auto transport = open<PexorT71Transport>(*peer.device(), result);
    EXPECT_TRUE(result->value().has_value());
    EXPECT_EQ(transport->batteryClient(), nullptr);
    EXPECT_EQ(transport->state(), ConnectionState::connected);
    EXPECT_TRUE(logged("[tovo] [BATT] client created, enabled: true"));
}

TEST_F(BatteryTest, StartTwiceMakesOneSetOfTimersAndRestartMakesANewOne) {
    BleSerialPeer peer(world, layoutWith(BleSerialPeer::batteryService(Data{0x50})));
    auto transport = open<PexorT71Transport>(*peer.device());
    auto client = transport->batteryClient();
    ASSERT_NE(client, nullptr);
    // Connecting has already started the client, so this is the second start.
    client->start();
    drain();
    EXPECT_EQ(client->timerCount(), 1u);
    client->stop();
    // Stopping takes effect at once, while a start needs the queue drained before its timer
    // exists.
    EXPECT_EQ(client->timerCount(), 0u);
    EXPECT_FALSE(client->isStarted());
    client->start();
    drain();
    EXPECT_EQ(client->timerCount(), 1u);
}

class DisabledBattery : public BLETransportHooks {
public:
    bool batteryServiceEnabled() const override { return false; }
};

TEST_F(BatteryTest, ManagerSettingOffLeavesTheClientStopped) {
    // Must be set before the transport is opened, because the client takes its enabled state when
    // it is created. The fixture's teardown clears the hooks again.
    BLETransportHooks::setShared(std::make_shared<DisabledBattery>());
    BleSerialPeer peer(world, layoutWith(BleSerialPeer::batteryService(Data{0x50})));
    auto transport = open<PexorT71Transport>(*peer.device());
    ASSERT_NE(transport->batteryClient(), nullptr);
    EXPECT_FALSE(transport->batteryClient()->isStarted());
    EXPECT_FALSE(transport->batteryClient()->enabled);
    EXPECT_TRUE(logged("[tovo] [BATT] client created, enabled: false"));
}

}  // namespace
}  // namespace tovo::testing
