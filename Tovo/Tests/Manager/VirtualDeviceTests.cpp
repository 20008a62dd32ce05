/*
 * Tests createVirtualDevice, which turns a raw type number into a connected device or returns
 * null. SetUp registers a recording observer with the manager, and the tests compare the returned
 * device with connectedDevices(), the observer's events and the stored options.
 */
#include "Tovo/Tests/Manager/ManagerFixture.hpp"

namespace tovo::testing {
namespace {

class VirtualDeviceTest : public ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        observer = std::make_shared<RecordingObserver>();
        manager->addEventObserver(observer);
    }

    std::shared_ptr<RecordingObserver> observer;
};

TEST_F(VirtualDeviceTest, IsConnectedAndNamedAfterItsType) {
    struct Case {
        DeviceType type;
        const char* name;
    };
    // A name is the type's text, a hyphen and the serial number, compared letter for letter.
    for (const auto& [type, name] : {Case{DeviceType::serialPort, "Serial Port Device-12345"},
                                     Case{DeviceType::unknown, "Unknown-12345"},
                                     Case{DeviceType::pexorGQ3, "Pexor® GQ3-12345"},
                                     Case{DeviceType::bluetoothRfcomm, "Bluetooth RFCOMM Devcie-12345"},
                                     Case{DeviceType::dunlinN6, "Dunlin N6-12345"},
                                     Case{DeviceType::vantleN8, "Vantle N8-12345"}}) {
        SCOPED_TRACE(name);
        // Devices of earlier rounds stay connected, so the events are emptied each round and the
        // new device is looked for at the back of the list.
        observer->events.clear();
        auto device = manager->createVirtualDevice(static_cast<int64_t>(type));
        ASSERT_TRUE(device);
        EXPECT_EQ(device->name(), name);
        EXPECT_EQ(device->deviceName, name);
        EXPECT_EQ(device->serialNumber, "12345");
        EXPECT_EQ(device->deviceType(), type);
        EXPECT_EQ(manager->connectedDevices().back(), device);
        ASSERT_EQ(observer->kinds(), std::vector<Event::Kind>{Event::Kind::connected});
        EXPECT_EQ(observer->events[0].device, device);
    }
}

TEST_F(VirtualDeviceTest, EveryTypeMakesADeviceOfItsOwn) {
    // 0 to 35 are the valid numbers, and the last test expects -1 and 36 to be refused; a new type
    // moves the bounds in both tests and the count below.
    for (int64_t raw = 0; raw <= 35; ++raw) {
        SCOPED_TRACE(raw);
        auto device = manager->createVirtualDevice(raw);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->serialNumber, "12345");
    }
    EXPECT_EQ(manager->connectedDevices().size(), 36u);
}

TEST_F(VirtualDeviceTest, TwoOfOneTypeAreBothConnected) {
    auto first = manager->createVirtualDevice(static_cast<int64_t>(DeviceType::serialPort));
    auto second = manager->createVirtualDevice(static_cast<int64_t>(DeviceType::serialPort));
    ASSERT_TRUE(first && second);
    // Both have the same type and serial number, yet the second must not replace the first.
    EXPECT_NE(first, second);
    EXPECT_EQ(manager->connectedDevices(), (std::vector<std::shared_ptr<Device>>{first, second}));
}

TEST_F(VirtualDeviceTest, StoredOptionsAreRestoredAndNotSavedAgain) {
    // This name is the one the virtual device will get, so the options saved here are there for it
    // to find.
    auto earlier = makeDevice("Serial Port Device-12345");
    earlier->scanPrefix = "virtual-";
    manager->saveOptions(earlier);
    const auto before = manager->getRecentDeviceOptions();

    auto device = manager->createVirtualDevice(static_cast<int64_t>(DeviceType::serialPort));
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isOptionsRestored);
    EXPECT_EQ(device->scanPrefix, "virtual-");
    // Connecting must only read the options: saving them again could alter the recent list.
    EXPECT_EQ(manager->getRecentDeviceOptions(), before);
}

TEST_F(VirtualDeviceTest, NothingIsMadeWhenNoDriverCanBeBuilt) {
    for (const int64_t raw : {int64_t{-1}, int64_t{36}}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(manager->createVirtualDevice(raw), nullptr);
    }
    // The type is a valid one here, so the null comes from the device list and not from the
    // number. A failed attempt leaves no device and no event behind.
    deviceList->holdsVirtualDevices = false;
    EXPECT_EQ(manager->createVirtualDevice(static_cast<int64_t>(DeviceType::serialPort)), nullptr);
    EXPECT_TRUE(manager->connectedDevices().empty());
    EXPECT_TRUE(observer->events.empty());
}

}  // namespace
}  // namespace tovo::testing
