/*
 * Gives tests a device manager that records what it is told in public lists and counters.
 * TestManagerScope registers one as the shared delegate for as long as the scope lives, and tests
 * read the records through its manager member. Scans arrive by two ways: those passing through the
 * queue end in delivered, those sent with sendFilteredEvent end in filtered.
 */
#pragma once

#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovo::testing {

// Stands in for the device manager: keeps what the model hands it.
class TestManager : public DeviceManagerDelegate {
public:
    using Pair = std::pair<std::shared_ptr<Scan>, std::shared_ptr<Device>>;

    // The queue's callback keeps a plain pointer to this manager, so the queue must not deliver a
    // scan after the manager is gone, even if someone else still holds it.
    TestManager() {
        queue = PostScanQueue::create([this](const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device) {
            delivered.emplace_back(scan, device);
        });
    }

    bool stopSendingScans() const override { return stopSending; }
    bool applyDeviceDefaultSettingsOnConnect() const override { return applyDefaults; }
    std::shared_ptr<PostScanQueue> scanQueue() override { return queue; }
    void saveOptions(const std::shared_ptr<Device>&) override { ++savedOptions; }
    void deviceDidDisconnect(const std::shared_ptr<Device>&) override { ++disconnects; }
    void postNewTransportData(const platform::Data& data, const std::shared_ptr<Device>&) override {
        newTransportData.push_back(data);
    }
    void sendFilteredEvent(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device) override {
        filtered.emplace_back(scan, device);
    }
    void sendDeviceOptionsUpdateEvent(const std::shared_ptr<Device>&) override { ++optionsUpdates; }
    // Only the name is kept. The user info is dropped, so a test cannot check it here.
    void post(const std::string& notification, const platform::UserInfo&) override {
        notifications.push_back(notification);
    }
    void postDetected(TagType tag, const std::shared_ptr<Device>&) override { detected.push_back(tag); }
    void postLost(TagType tag, const std::shared_ptr<Device>&) override { lost.push_back(tag); }
    void postFailure(const platform::Error& error, const std::shared_ptr<Device>&) override {
        failures.push_back(error);
    }
    void postNotify(const std::string& message, const std::optional<std::string>&) override {
        notifyMessages.push_back(message);
    }
    void postNotifyHide() override { ++notifyHides; }

    // A test sets this and applyDefaults itself; the manager only returns them and does not act on
    // them.
    bool stopSending = false;
    bool applyDefaults = true;
    std::shared_ptr<PostScanQueue> queue;
    std::vector<Pair> delivered;
    std::vector<Pair> filtered;
    std::vector<platform::Data> newTransportData;
    std::vector<std::string> notifications;
    std::vector<TagType> detected;
    std::vector<TagType> lost;
    std::vector<platform::Error> failures;
    std::vector<std::string> notifyMessages;
    int notifyHides = 0;
    int savedOptions = 0;
    int disconnects = 0;
    int optionsUpdates = 0;
};

// Registers a TestManager for the lifetime of the scope.
class TestManagerScope {
public:
    TestManagerScope() : manager(std::make_shared<TestManager>()) { DeviceManagerDelegate::setShared(manager); }
    // Sets the shared manager to null instead of restoring an earlier one, so scopes must not be
    // nested.
    ~TestManagerScope() { DeviceManagerDelegate::setShared(nullptr); }
    // A copy would clear the registration on its own destruction while the first scope is still in
    // use.
    TestManagerScope(const TestManagerScope&) = delete;
    TestManagerScope& operator=(const TestManagerScope&) = delete;

    std::shared_ptr<TestManager> manager;
};

}  // namespace tovo::testing
