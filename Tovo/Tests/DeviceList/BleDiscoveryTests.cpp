#include "Kx/Bluetooth/Central.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"
#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Tests/DeviceList/DeviceListFixture.hpp"

namespace tovo::testing {
namespace {

namespace dt = platform::testing;

platform::SimulatedDeviceSpec named(std::string name) {
    platform::SimulatedDeviceSpec spec;
    spec.name = std::move(name);
    return spec;
}

class BleDiscoveryTest : public DeviceListFixture {
protected:
    void SetUp() override {
        DeviceListFixture::SetUp();
        platform::BleStack::setCurrent(world);
        kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
        configuration.hotPlugFolder.clear();
        makeList();
        manager->setAllowedDeviceTypes(std::set<DeviceType>{DeviceType::karvoKT1});
    }
    void TearDown() override {
        DeviceListFixture::TearDown();
        platform::BleStack::setCurrent(nullptr);
        kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
    }

    void start() {
        list->setStarted(true);
        list->startScanning();
    }

    dt::ManualClockScope clock;
    std::shared_ptr<platform::SimulatedBleWorld> world = platform::SimulatedBleWorld::create();
};

TEST_F(BleDiscoveryTest, anAdvertisingReaderIsRecognisedAndListedOnce) {
    world->addDevice(named("KT1-4711"));
    world->addDevice(named("Other"));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    clock.advance(1.0);
    dt::drainMainQueue();
    ASSERT_EQ(list->foundDevices().size(), 1u);
    const auto found = list->foundDevices()[0];
    EXPECT_NE(std::dynamic_pointer_cast<BleDeviceInfo>(found.info), nullptr);
    EXPECT_EQ(found.deviceType, DeviceType::karvoKT1);
    EXPECT_EQ(found.displayName, "karvo® KT1 (4711)");
    EXPECT_EQ(observer->found().size(), 1u);
}

TEST_F(BleDiscoveryTest, recordsDroppedWhenBluetoothGoesOffAreReportedLost) {
    world->addDevice(named("KT1-4711"));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    world->powerOff();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->lost().size() == 1; }));
    EXPECT_EQ(observer->lost()[0], observer->found()[0]);
    EXPECT_TRUE(list->foundDevices().empty());
}

TEST_F(BleDiscoveryTest, aRecentReaderConnectsByItselfAndItsReadingsReachObservers) {
    peers::BleSerialPeer::Layout layout;
    layout.name = "KT1-4711";
    layout.service = platform::BleUuid::from16(0x181D);
    layout.notifyCharacteristic = platform::BleUuid::from16(0x2A9D);
    peers::BleSerialPeer peer(world, layout);
    recent->add("KT1-4711");
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        clock.advance(0.05);
        return list->connected().size() == 1;
    }));
    peer.send(platform::Data::fromString("4711\r"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        clock.advance(0.05);
        return !observer->scans().empty();
    }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"4711"});

}

TEST_F(BleDiscoveryTest, stopEndsScanning) {
    start();
    dt::drainMainQueue();
    EXPECT_TRUE(list->isScanningForBle());
    list->stop();
    EXPECT_FALSE(list->isScanningForBle());
    EXPECT_FALSE(kx::Central::sharedInstance()->isScanning());
}

}  // namespace
}  // namespace tovo::testing
