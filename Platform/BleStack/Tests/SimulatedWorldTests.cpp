/*
 * Drives a simulated Bluetooth world through the central and peripheral interfaces and compares
 * what the delegates hear with an expected list of text lines. One recorder serves as delegate to
 * both the manager and the peripheral, so their callbacks end up in a single ordered record.
 * Callbacks arrive through the main queue, which is why each step is followed by a drain before
 * anything is checked. Delays run on a manual clock that a test advances itself.
 */
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BleCentralManager.hpp"
#include "Platform/BleStack/BleCentralManagerDelegate.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/BleStack/BleService.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/BleStack/SimulatedScenarios.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

using testing::drainMainQueue;

// Everything a central and a peripheral hear, as text lines.
class Recorder final : public BleCentralManagerDelegate, public BlePeripheralDelegate {
public:
    std::vector<std::string> events;
    // Call ids in the order their callbacks came, from discovery and value updates. A notification
    // adds unsolicitedCall here, while subscription changes add nothing.
    std::vector<BleCallId> answeredIds;

    void centralManagerDidUpdateState(BleCentralManager& manager) override {
        // The state is recorded as its enum number: the tests below see 5 for powered on and 4 for
        // powered off.
        events.push_back("state " + std::to_string(static_cast<int>(manager.state())));
    }
    void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&) override {
        events.push_back("connected");
    }
    void centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                     const std::optional<Error>& error) override {
        // An error marks a link that was lost, and its absence a plain disconnect, so the two give
        // different lines.
        events.push_back(error ? "lost " + error->message() : "disconnected");
    }
    void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                   const Value::Dictionary&, int rssi) override {
        events.push_back("found " + peripheral->name().value_or("?") + " " + std::to_string(rssi));
    }
    void peripheralDidDiscoverServices(PeripheralRef, ErrorRef, BleCallId id) override {
        events.push_back("services");
        answeredIds.push_back(id);
    }
    void peripheralDidDiscoverCharacteristics(PeripheralRef, const std::shared_ptr<BleService>&, ErrorRef,
                                              BleCallId id) override {
        events.push_back("characteristics");
        answeredIds.push_back(id);
    }
    void peripheralDidUpdateValue(PeripheralRef, const std::shared_ptr<BleCharacteristic>& characteristic, ErrorRef,
                                  BleCallId id) override {
        // Reads and notifications share this callback, and only the id tells them apart. The value
        // is dereferenced unchecked, so the characteristic must hold one by the time this runs.
        events.push_back((id == unsolicitedCall ? "notified " : "read ") + characteristic->value()->hexString());
        answeredIds.push_back(id);
    }
    void peripheralDidUpdateNotificationState(PeripheralRef, const std::shared_ptr<BleCharacteristic>& characteristic,
                                              ErrorRef, BleCallId) override {
        // The line comes from the characteristic's state at the time of the callback, not from
        // what was asked for.
        events.push_back(characteristic->isNotifying() ? "subscribed" : "unsubscribed");
    }
};

// Gives each test a powered-on world with one central whose first state callback has already been
// delivered.
class SimulatedWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = SimulatedBleWorld::create(BleManagerState::poweredOn);
        recorder = std::make_shared<Recorder>();
        manager = world->makeCentralManager(recorder, nullptr, std::nullopt);
        // Delivers the first state report, so a test that doesn't clear the record finds "state 5"
        // at its head.
        drainMainQueue();
    }

    // Brings a device to the point where its characteristics can be used. The order is fixed:
    // discovery needs the link, and characteristics need the services that the previous drain
    // delivered. The record is cleared at the end, so a test sees only the events it causes
    // itself.
    std::shared_ptr<BlePeripheral> connectedPeripheral(const std::shared_ptr<SimulatedDevice>& device) {
        auto peripheral = manager->retrievePeripherals({device->identifier()}).at(0);
        // Set before discovery, so that the answers reach the recorder.
        peripheral->setDelegate(recorder);
        manager->connect(peripheral);
        drainMainQueue();
        peripheral->discoverServices(std::nullopt);
        drainMainQueue();
        const auto services = *peripheral->services();
        for (const auto& service : services) {
            peripheral->discoverCharacteristics(std::nullopt, service);
        }
        drainMainQueue();
        recorder->events.clear();
        recorder->answeredIds.clear();
        return peripheral;
    }

    // Declared first, so the manual clock is in place before the world is built and goes away
    // after it.
    testing::ManualClockScope clock;
    std::shared_ptr<SimulatedBleWorld> world;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<BleCentralManager> manager;
};

TEST_F(SimulatedWorldTest, ReportsItsStateAndAdvertisementsWhileScanning) {
    EXPECT_EQ(recorder->events, std::vector<std::string>{"state 5"});
    auto device = world->addDevice(SimulatedScenarios::heartRateMonitor("HRM"));
    // Starting the scan is enough to find the device once, at its initial strength of -60, without
    // a call to advertise.
    manager->scanForPeripherals(std::nullopt, std::nullopt);
    drainMainQueue();
    device->setRssi(-40);
    device->advertise();
    drainMainQueue();
    manager->stopScan();
    // The scan has stopped, so this advertisement must leave no third "found" line.
    device->advertise();
    drainMainQueue();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"state 5", "found HRM -60", "found HRM -40"}));
}

TEST_F(SimulatedWorldTest, AnswersCarryTheIdOfTheirCall) {
    auto device = world->addDevice(SimulatedScenarios::heartRateMonitor());
    auto peripheral = connectedPeripheral(device);
    // Index 1 of the first service is the body location, the readable characteristic of the heart
    // rate service.
    auto location = peripheral->services()->at(0)->characteristics()->at(1);
    const auto first = peripheral->readValue(location);
    const auto second = peripheral->readValue(location);
    EXPECT_NE(first, second);
    EXPECT_NE(first, unsolicitedCall);
    drainMainQueue();
    // Two reads of the same characteristic are told apart only by id, and their answers come in
    // the order of the calls.
    EXPECT_EQ(recorder->answeredIds, (std::vector<BleCallId>{first, second}));
}

TEST_F(SimulatedWorldTest, NotifiesOnlySubscribersAndLosesAnswersWithTheLink) {
    auto device = world->addDevice(SimulatedScenarios::heartRateMonitor());
    auto peripheral = connectedPeripheral(device);
    auto measurement = peripheral->services()->at(0)->characteristics()->at(0);
    const auto heartRate = BleUuid::from16(0x180D);
    // Sent before anyone subscribes, so the value 01 must not show up in the record.
    device->notify(heartRate, measurement->uuid(), Data{0x01});
    peripheral->setNotifyValue(true, measurement);
    drainMainQueue();
    device->notify(heartRate, measurement->uuid(), Data{0x02});
    drainMainQueue();

    // The answer is held back by 1, the link drops before the clock moves, and advancing by 2
    // passes the time it would be due. The expected events therefore hold no "read" line.
    device->setResponseDelay(1);
    peripheral->readValue(measurement);
    drainMainQueue();
    device->dropConnection();
    drainMainQueue();
    clock.advance(2);
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"subscribed", "notified 02", "lost The connection has timed out unexpectedly."}));
    // Losing the link also ends the subscription.
    EXPECT_FALSE(measurement->isNotifying());
    EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
}

TEST_F(SimulatedWorldTest, PowerOffDropsLinksSilentlyAndReportsTheState) {
    auto device = world->addDevice(SimulatedScenarios::heartRateMonitor());
    auto peripheral = connectedPeripheral(device);
    world->powerOff();
    drainMainQueue();
    // The link ends without a "disconnected" or "lost" line; the state change is all the delegate
    // hears.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"state 4"});
    EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
    EXPECT_EQ(manager->state(), BleManagerState::poweredOff);
    // Connecting while the radio is off must add no event, so the count stays at 1.
    manager->connect(peripheral);
    drainMainQueue();
    EXPECT_EQ(recorder->events.size(), 1u);
}

TEST_F(SimulatedWorldTest, ACentralOfAnUnsettledWorldHearsNothingUntilTheFirstState) {
    // Uses a world of its own, because the fixture's world has already reported a state.
    auto unsettled = SimulatedBleWorld::create(BleManagerState::unknown);
    auto listener = std::make_shared<Recorder>();
    auto central = unsettled->makeCentralManager(listener, nullptr, std::nullopt);
    drainMainQueue();
    // An unknown state is not announced, though the manager can still be asked for it.
    EXPECT_TRUE(listener->events.empty());
    EXPECT_EQ(central->state(), BleManagerState::unknown);
    unsettled->powerOn();
    drainMainQueue();
    EXPECT_EQ(listener->events, std::vector<std::string>{"state 5"});
}

TEST_F(SimulatedWorldTest, AnEchoPeerAnswersWritesWithNotifications) {
    const auto service = *BleUuid::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    const auto rx = *BleUuid::fromString("6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
    const auto tx = *BleUuid::fromString("6E400003-B5A3-F393-E0A9-E50E24DCCA9E");
    auto device = world->addDevice(SimulatedScenarios::serialBridge("Bridge", service, rx, tx));
    SimulatedScenarios::installEcho(*device, service, rx, tx);
    auto peripheral = connectedPeripheral(device);
    // The bridge lists its write characteristic first and its notify characteristic second, hence
    // the indexes 0 and 1 below.
    auto characteristics = *peripheral->services()->at(0)->characteristics();
    // Subscribes before the write, since an echo sent to nobody would be lost.
    peripheral->setNotifyValue(true, characteristics.at(1));
    drainMainQueue();
    peripheral->writeValue(Data{0x41, 0x42}, characteristics.at(0), BleWriteType::withoutResponse);
    drainMainQueue();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"subscribed", "notified 4142"}));
    // Checked with an assertion that ends the test, because the next line indexes the list.
    ASSERT_EQ(device->writes().size(), 1u);
    EXPECT_EQ(device->writes()[0].type, BleWriteType::withoutResponse);
}

} // namespace
} // namespace platform
