/*
 * Supplies the shared setup for the manager tests: a manager wired to in-memory or recording
 * collaborators, and an observer that keeps what it hears. Sounds, store contents and device-list
 * calls can be inspected directly, while observers and notifications write into one journal that
 * shows their relative order. Time moves only when a test advances the clock, and queued work runs
 * when a test drains or pumps the main queue. Teardown detaches the callbacks before it releases
 * the manager.
 */
#pragma once

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Platform/Sound/RecordingSoundPlayer.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/Manager/FakeDeviceList.hpp"

#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovo::testing {

// Keeps every event it is handed and writes "observer" into the shared
// journal, so a test sees the order of sounds, observers and notifications.
class RecordingObserver : public EventsObserver {
public:
    // The journal is borrowed, so it must outlive the observer; a null pointer switches journal
    // entries off.
    explicit RecordingObserver(std::vector<std::string>* journal = nullptr, bool acceptsEmpty = false)
        : journal_(journal), acceptsEmpty_(acceptsEmpty) {}

    void handleSerialDeviceManager(const Event& event) override {
        // The event and its journal entry are stored before onEvent runs, so a handler that looks
        // at either already sees the current event.
        events.push_back(event);
        if (journal_) {
            journal_->push_back("observer");
        }
        if (onEvent) {
            onEvent(event);
        }
    }
    bool allowsEmptyDataScans() const override { return acceptsEmpty_; }

    std::vector<Event::Kind> kinds() const {
        std::vector<Event::Kind> result;
        for (const auto& event : events) {
            result.push_back(event.kind);
        }
        return result;
    }

    std::vector<Event> events;
    // Runs inside the manager's delivery, so it may call back into the manager to test re-entry.
    std::function<void(const Event&)> onEvent;

private:
    std::vector<std::string>* journal_;
    bool acceptsEmpty_;
};

// A manager on a volatile store, an in-memory keychain, a recording sound
// player, a manual clock and the fake device list.
class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "manager-XXXXXX").string();
        // mkdtemp fills in the X characters of the pattern in place, which is why the folder is
        // read from it afterwards. A failed assertion leaves SetUp at once, before the manager
        // exists.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        std::filesystem::create_directories(folder / "Sounds");
        std::filesystem::create_directories(folder / "Resources");
        player = std::make_shared<platform::RecordingSoundPlayer>();
        soundManager = SoundManager::create({player, folder / "Resources", folder / "System", folder / "Sounds"});
        store = platform::UserDefaults::makeVolatile();
        keychain = std::make_shared<platform::MemoryKeychain>();
        deviceList = std::make_shared<FakeDeviceList>();
        // Comes after its collaborators because makeManager hands over the members as they are at
        // this moment.
        manager = makeManager();
        // Installed after the manager is built, so lines logged during its creation are not
        // collected. The lock is needed because tests log from worker threads too.
        setLogObserver([this](std::string_view line) {
            std::lock_guard lock(logMutex);
            logLines.emplace_back(line);
        });
    }

    void TearDown() override {
        // The log observer and the notification callbacks capture this fixture, so they are
        // detached first. Draining then runs leftover work while the manager and members still
        // exist, which also keeps it out of the next test.
        setLogObserver(nullptr);
        for (const auto& token : tokens) {
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        }
        platform::testing::drainMainQueue();
        manager.reset();
        std::filesystem::remove_all(folder);
    }

    std::shared_ptr<CarrowinDeviceManager> makeManager() {
        // Another call gives a second manager on the same store and keychain, so it starts from
        // what the first one saved.
        return CarrowinDeviceManager::create({store, keychain, soundManager, deviceList});
    }

    std::shared_ptr<Device> makeDevice(const std::string& name = "Scanner", DeviceType type = DeviceType::serialPort) {
        return manager->createDevice(name, type);
    }

    // Records the notification's name (and user-info keys) into the journal.
    void watchNotification(std::string_view name) {
        // The token is kept so that TearDown can remove the callback, which would otherwise refer
        // to a destroyed fixture.
        tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            std::string(name), nullptr, nullptr, [this](const platform::Notification& notification) {
                journal.push_back("notification " + notification.name);
                std::string keys;
                for (const auto& [key, value] : notification.userInfo) {
                    // The keys details and text become "details,text". A notification without keys
                    // still adds an empty string, so the list has one entry for each notification.
                    keys += keys.empty() ? key : "," + key;
                }
                notificationKeys.push_back(keys);
            }));
    }

    // Compares whole lines, so the caller must give the full text with its prefix.
    bool logged(std::string_view line) {
        std::lock_guard lock(logMutex);
        for (const auto& entry : logLines) {
            if (entry == line) {
                return true;
            }
        }
        return false;
    }

    // Declared first and therefore destroyed last, so the manual clock is still in place while the
    // other members go away.
    platform::testing::ManualClockScope clock;
    std::filesystem::path folder;
    std::shared_ptr<platform::RecordingSoundPlayer> player;
    std::shared_ptr<SoundManager> soundManager;
    std::shared_ptr<platform::UserDefaults> store;
    std::shared_ptr<platform::MemoryKeychain> keychain;
    std::shared_ptr<FakeDeviceList> deviceList;
    std::shared_ptr<CarrowinDeviceManager> manager;
    std::vector<std::string> journal;
    std::vector<std::string> notificationKeys;
    std::vector<platform::NotificationCenter::Token> tokens;
    // Guards logLines.
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

}  // namespace tovo::testing
