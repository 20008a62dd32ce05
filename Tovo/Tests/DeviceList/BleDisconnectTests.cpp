/*
 * Follows a connected reader through the ways its link can end: a dropped link, a disconnect asked
 * for by the user, and Bluetooth going off. SetUp brings the list to one connected device, and
 * each test then ends the link and waits for the disconnected event before it looks at the
 * outcome. What differs is the error kept on the device and whether the list may connect it again
 * by itself.
 */
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Tests/DeviceList/BleDiscoveryFixture.hpp"

namespace tovo::testing {
namespace {

namespace dt = platform::testing;

class BleDisconnectTest : public BleDiscoveryFixture {
protected:
    // The reader is made before the scan starts and is stored as recent, so discovery connects it
    // with no call from the test. If that fails, the ASSERT ends SetUp and GoogleTest skips the
    // test body.
    void SetUp() override {
        BleDiscoveryFixture::SetUp();
        peer = recentReader();
        start();
        ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
        device = list->connected()[0];
        // The device's identity goes with its transport when it disconnects.
        identifier = device->identifier();
    }

    std::unique_ptr<peers::BleSerialPeer> peer;
    // Keeps the device object alive after the list has dropped it, so that its state and last
    // error can still be read.
    std::shared_ptr<Device> device;
    DeviceIdentifier identifier = DeviceIdentifier::unknown("");
};

TEST_F(BleDisconnectTest, advertisementsOfAConnectedDeviceMakeNoRecord) {
    const size_t foundBefore = observer->found().size();
    // Going past one period and its pause brings the list into the next scan. The ASSERT below
    // matters: with no scan running the advertisement would go unheard and the checks would pass
    // for nothing.
    clock.advance(DeviceListImpl::scanningTimeout + DeviceListImpl::scanningDelay);
    dt::drainMainQueue();
    ASSERT_TRUE(kx::Central::sharedInstance()->isScanning());
    peer->device()->advertise();
    dt::drainMainQueue();
    EXPECT_TRUE(list->foundDevices().empty());
    EXPECT_EQ(observer->found().size(), foundBefore);
    EXPECT_EQ(list->connected().size(), 1u);
}

// The platform's codes for a link that timed out (6) or that the peripheral
// closed (7).
class DroppedLinks : public BleDisconnectTest, public ::testing::WithParamInterface<int64_t> {};

// Both codes are turned into the library's own deviceWasTurnedOff error. The identifier is not
// noted as disconnected by the user, which is what lets the reader connect again.
TEST_P(DroppedLinks, reachTheDeviceAsTurnedOffAndTheDeviceComesBack) {
    peer->device()->dropConnection(platform::Error("CBErrorDomain", GetParam(), "The link went down."));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return count(Event::Kind::disconnected) == 1; }));
    EXPECT_TRUE(list->connected().empty());
    EXPECT_EQ(device->state(), ConnectionState::disconnected);
    ASSERT_TRUE(device->lastError().has_value());
    EXPECT_TRUE(TovoError::is(*device->lastError(), TovoErrorCode::deviceWasTurnedOff));
    EXPECT_EQ(device->lastError()->message(), "Device was turned off");
    EXPECT_FALSE(list->isDisconnectedDevice(identifier));

    // A scan starts 0.8 s later and finds the reader, which is recent.
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    // Reconnecting makes a new Device object; a pointer kept from before stays with the old one.
    EXPECT_NE(list->connected()[0], device);
    // Two, because the connection made in SetUp is counted as well.
    EXPECT_EQ(count(Event::Kind::connected), 2u);
}

INSTANTIATE_TEST_SUITE_P(Codes, DroppedLinks, ::testing::Values(6, 7), [](const auto& info) {
    return std::string(info.param == 6 ? "LinkTimedOut" : "PeripheralClosedTheLink");
});

// An error outside those two platform codes reaches lastError with its domain and code unchanged.
TEST_F(BleDisconnectTest, anyOtherLinkErrorIsKeptAsTheDevicesLastError) {
    peer->device()->dropConnection();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return count(Event::Kind::disconnected) == 1; }));
    ASSERT_TRUE(device->lastError().has_value());
    EXPECT_EQ(device->lastError()->domain(), platform::SimulatedDevice::errorDomain);
    EXPECT_EQ(device->lastError()->code(), platform::SimulatedDevice::connectionLost);
}

TEST_F(BleDisconnectTest, anEarlierErrorOfTheDeviceIsNotReplaced) {
    // Set before the drop, this error must survive even code 7, which would otherwise be turned
    // into deviceWasTurnedOff.
    device->setLastError(platform::Error("test", 1, "earlier"));
    peer->device()->dropConnection(platform::Error("CBErrorDomain", 7, "gone"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return count(Event::Kind::disconnected) == 1; }));
    EXPECT_EQ(device->lastError()->message(), "earlier");
}

// Unlike a dropped link, a disconnect through the manager marks the identifier. The reader is then
// listed as found although it is recent, and the automatic connection stays off.
TEST_F(BleDisconnectTest, aDeviceTheUserDisconnectedIsFoundAgainButNotReconnected) {
    manager->disconnect(device);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return count(Event::Kind::disconnected) == 1; }));
    EXPECT_TRUE(list->isDisconnectedDevice(identifier))
        << (device->lastError() ? device->lastError()->message() : "no error");
    ASSERT_TRUE(advanceUntil([&] { return list->foundDevices().size() == 1; }));
    // Forty steps of 0.1 s give the list 4 s of clock time in which a wrong reconnect would show.
    for (int i = 0; i < 40; ++i) {
        clock.advance(0.1);
        dt::drainMainQueue();
    }
    EXPECT_TRUE(list->connected().empty());
    EXPECT_EQ(count(Event::Kind::connected), 1u);
}

TEST_F(BleDisconnectTest, noScanAfterADisconnectWhileDiscoveryIsStopped) {
    list->stop();
    peer->device()->dropConnection(platform::Error("CBErrorDomain", 7, "gone"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return count(Event::Kind::disconnected) == 1; }));
    // One second is longer than the 0.8 s after which a scan would follow a disconnect, so a scan
    // wrongly scheduled would be running by now.
    clock.advance(1.0);
    dt::drainMainQueue();
    EXPECT_FALSE(list->isScanningForBle());
    EXPECT_FALSE(kx::Central::sharedInstance()->isScanning());
}

TEST_F(BleDisconnectTest, bluetoothGoingOffDisconnectsTheDeviceAndComingOnScansAgain) {
    // Counted from here, as reports may already have come during SetUp: switching off must add one
    // and switching on a second.
    const size_t reportsBefore = count(Event::Kind::changedBluetoothState);
    world->powerOff();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return count(Event::Kind::disconnected) == 1; }));
    EXPECT_TRUE(list->connected().empty());
    EXPECT_EQ(count(Event::Kind::changedBluetoothState) - reportsBefore, 1u);
    world->powerOn();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return count(Event::Kind::changedBluetoothState) - reportsBefore == 2; }));
    ASSERT_TRUE(advanceUntil([&] { return kx::Central::sharedInstance()->isScanning(); }));
    EXPECT_TRUE(list->isScanningForBle());
}

}  // namespace
}  // namespace tovo::testing
