/*
 * Gives device list tests surroundings of their own: a temporary folder in place of the system's
 * device tree, a list of made-up serial ports, and helpers that record events and hold stored
 * options. SetUp only prepares the configuration. A test may then change it and calls makeList,
 * which creates the list and the manager and ties them together. Events reach the recorder through
 * the manager, and TearDown disconnects everything and clears the shared hooks before the folder
 * is deleted.
 */
#pragma once

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Platform/Sound/RecordingSoundPlayer.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceInfoOptionsSource.hpp"
#include "Tovo/Sources/DeviceListImpl.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Event.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Transports/BLETransportHooks.hpp"
#include "Tovo/Sources/EventsObserver.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tovo::testing {

// Keeps the events an observer is handed.
class EventRecorder : public EventsObserver {
public:
    // Copies events in order of arrival. There is no lock, so they must arrive on the thread that
    // reads them.
    void handleSerialDeviceManager(const Event& event) override { events.push_back(event); }

    size_t count(Event::Kind kind) const {
        return static_cast<size_t>(
            std::count_if(events.begin(), events.end(), [&](const Event& event) { return event.kind == kind; }));
    }
    std::vector<std::string> scans() const {
        std::vector<std::string> texts;
        for (const auto& event : events) {
            if (event.kind == Event::Kind::recieved && event.scan) {
                // A scan without data is kept as an empty text, so the number of entries still
                // matches the number of scans.
                texts.push_back(event.scan->data().value_or(""));
            }
        }
        return texts;
    }
    std::vector<std::shared_ptr<DeviceInfo>> lost() const {
        std::vector<std::shared_ptr<DeviceInfo>> infos;
        for (const auto& event : events) {
            if (event.kind == Event::Kind::lostDevices) {
                // One event can carry several records; they are joined into one list in order of
                // arrival.
                infos.insert(infos.end(), event.deviceInfos.begin(), event.deviceInfos.end());
            }
        }
        return infos;
    }
    // A battery update of the device was reported while it read `level`.
    bool reportedBattery(const std::shared_ptr<Device>& device, int64_t level) const {
        return std::any_of(events.begin(), events.end(), [&](const Event& event) {
            // The event refers to the device itself, so the level compared is the one the device
            // has when this is called.
            return event.kind == Event::Kind::updatedBatteryInfo && event.device == device &&
                   event.device->batteryPercentage() == level;
        });
    }
    // A device reported twice appears twice, which lets a test notice repeated reports.
    std::vector<std::shared_ptr<DeviceInfo>> found() const {
        std::vector<std::shared_ptr<DeviceInfo>> infos;
        for (const auto& event : events) {
            if (event.kind == Event::Kind::foundDevice) {
                infos.push_back(event.deviceInfo);
            }
        }
        return infos;
    }

    std::vector<Event> events;
};

// Stored options by device name: a name listed here is a recent device.
class RecentOptions : public DeviceInfoOptionsSource {
public:
    std::optional<platform::Value::Dictionary> getDeviceOptions(const std::string& uniqueName,
                                                                const std::optional<std::string>&) const override {
        std::lock_guard lock(mutex);
        const auto found = stored.find(uniqueName);
        // No value means that the device is not a recent one, while an empty dictionary means a
        // recent device without settings. The result is a copy made under the lock.
        return found == stored.end() ? std::nullopt : std::optional(found->second);
    }
    // `options`: what the device was last set to.
    void add(const std::string& name, platform::Value::Dictionary options = {}) {
        std::lock_guard lock(mutex);
        // Adding a name again replaces its options as a whole; nothing is merged.
        stored[name] = std::move(options);
    }

    // Mutable because the look-up is const but still has to lock.
    mutable std::mutex mutex;
    std::map<std::string, platform::Value::Dictionary> stored;
};

// A real device list inside a real manager on a volatile store.
class DeviceListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs a writable string, and
        // pattern holds the real path afterwards. Each test gets a folder of its own.
        std::string pattern = (std::filesystem::temp_directory_path() / "devicelist-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        std::filesystem::create_directories(folder / "Sounds");
        std::filesystem::create_directories(folder / "Resources");
        std::filesystem::create_directories(folder / "dev");
        soundManager = SoundManager::create({std::make_shared<platform::RecordingSoundPlayer>(), folder / "Resources",
                                             folder / "System", folder / "Sounds"});
        configuration.wifiPort = 0;
        // The loopback address keeps other machines from reaching the test's list.
        configuration.wifiBindAddress = "127.0.0.1";
        configuration.hotPlugFolder = folder / "dev";
        // The machine's own ports must not show through.
        configuration.serialIdentityRoots = {folder / "sys", folder / "serial-by-id"};
        // Reads ports anew on each call, so a test can plug or unplug a port after makeList by
        // changing the vector.
        configuration.serialEnumerator = [this](const auto& block) {
            for (const auto& [path, name] : ports) {
                block(path, name);
            }
        };
    }

    void makeList() {
        // The list comes first because the manager takes it on creation; setManager then gives the
        // list its way back to the manager.
        list = DeviceListImpl::create(configuration);
        manager = CarrowinDeviceManager::create(
            {platform::UserDefaults::makeVolatile(), std::make_shared<platform::MemoryKeychain>(), soundManager, list});
        list->setManager(manager);
        manager->install();
        DeviceInfoOptionsSource::setShared(recent);
        // The begin and end come from two separate calls, so allDeviceTypes must refer to the same
        // container both times.
        std::set<DeviceType> all(allDeviceTypes().begin(), allDeviceTypes().end());
        manager->setAllowedDeviceTypes(all);
        // Added last, so events raised by the steps above are not recorded.
        manager->addEventObserver(observer);
    }

    void TearDown() override {
        // Stays null in a test that did not call makeList.
        if (list) {
            list->stop();
            list->disconnectAll({DeviceTransportType::unknown, DeviceTransportType::dunlin, DeviceTransportType::mfi,
                                 DeviceTransportType::ble, DeviceTransportType::serial, DeviceTransportType::rfcomm});
            // Waits up to five seconds for the disconnects to finish. The result is not checked,
            // so a device that stays connected does not fail the test here.
            platform::testing::runMainQueueUntil([&] { return list->connected().empty(); }, 5.0);
        }
        // Runs blocks that are still queued while the list and the manager exist.
        platform::testing::drainMainQueue();
        // These three are shared by the whole process and would otherwise carry over into the next
        // test.
        DeviceInfoOptionsSource::setShared(nullptr);
        DeviceManagerDelegate::setShared(nullptr);
        BLETransportHooks::setShared(nullptr);
        list.reset();
        manager.reset();
        std::filesystem::remove_all(folder);
    }

    // A USB device in the test's sysfs tree with its port `portName` below
    // its first interface (ttyUSB style when `belowInterface`, else the
    // interface itself is the port's device, as for ttyACM); no product file
    // when `product` is empty.
    void addUsbPort(const std::string& portName, const std::string& product, bool belowInterface = true) {
        namespace fs = std::filesystem;
        // For "ttyUSB0" the port's folder is usb1/1-ttyUSB0/1-ttyUSB0:1.0/ttyUSB0. Without
        // belowInterface the path ends at the interface folder.
        const auto usb = folder / "sys" / "devices" / "usb1" / ("1-" + portName);
        const auto interface = usb / ("1-" + portName + ":1.0");
        const auto device = belowInterface ? interface / portName : interface;
        // Creates the parent folders too, and must come before the files below, as an ofstream
        // does not create folders.
        fs::create_directories(device);
        // Written even without a product, so the folder still looks like a USB device whose name
        // is missing.
        std::ofstream(usb / "idVendor") << "1a2b\n";
        if (!product.empty()) {
            std::ofstream(usb / "product") << product << "\n";
        }
        fs::create_directories(folder / "sys" / "class" / "tty" / portName);
        // As in sysfs, the port's class entry links into the device tree, where the product file
        // lies above the link's target. A second call for the same port throws because the link
        // already exists.
        fs::create_directory_symlink(device, folder / "sys" / "class" / "tty" / portName / "device");
    }
    // An rfcomm port bound to `address`, as the kernel prints it.
    void addRfcommPort(const std::string& portName, const std::string& address) {
        // Only an address file is made and no device link, which is what sets this port apart from
        // a USB one.
        std::filesystem::create_directories(folder / "sys" / "class" / "tty" / portName);
        std::ofstream(folder / "sys" / "class" / "tty" / portName / "address") << address << "\n";
    }

    std::filesystem::path folder;
    std::shared_ptr<SoundManager> soundManager;
    // Handed to the list in makeList, so a test's own values must be set before that call.
    DeviceListImpl::Configuration configuration;
    // Pairs of path and name, in the order in which they are reported.
    std::vector<std::pair<std::string, std::string>> ports;
    std::shared_ptr<RecentOptions> recent = std::make_shared<RecentOptions>();
    std::shared_ptr<EventRecorder> observer = std::make_shared<EventRecorder>();
    std::shared_ptr<DeviceListImpl> list;
    std::shared_ptr<CarrowinDeviceManager> manager;
};

}  // namespace tovo::testing
