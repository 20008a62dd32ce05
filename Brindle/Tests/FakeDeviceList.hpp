/*
 * Gives tests a device manager that needs no hardware and no stored user data. makeManager() joins
 * the caller's defaults and fake list with an in-memory keychain and a sound manager of its own.
 * Devices enter the fake list through addVirtualDevice() or its public vector, and connected()
 * reports them until a test takes them out. The options pane plays the window's side when a
 * manager has to deal with unsaved changes.
 */
#pragma once

#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"
#include "Tovo/Sources/DeviceList.hpp"
#include "Tovo/Sources/Devices/Device.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace brindle::testing {

// Stands in for discovery: records whether scanning started and lists the
// devices a test declares connected.
class FakeDeviceList : public tovo::DeviceList {
public:
    bool isStarted() const override { return started; }
    void setStarted(bool value) override { started = value; }
    void clearDisconnectedDevices() override {}
    // Starts at once despite the name, so a test sees the flag without moving a clock.
    void startScanningAfterDelay() override { started = true; }
    void connectToRecentDevices() override {}
    void stop() override { started = false; }
    std::vector<FoundDevice> foundDevices() const override { return {}; }
    std::vector<std::shared_ptr<tovo::Device>> connected() const override { return devices; }
    void removeFoundDevice(const std::shared_ptr<tovo::DeviceInfo>&) override {}
    // Refuses each request with ENODEV, and does so before returning, so the caller's completion
    // runs inside its own call. An empty completion is allowed.
    void connect(const std::shared_ptr<tovo::DeviceInfo>&, int, ConnectCompletion complete) override {
        if (complete) {
            complete(std::unexpected(platform::Error::posix(ENODEV)));
        }
    }
    // Leaves `devices` as it is. A test that needs a device gone has to remove it from the vector
    // itself.
    void disconnectAll(const std::set<tovo::DeviceTransportType>&) override {}
    void onDisconnected(const std::shared_ptr<tovo::Device>&) override {}
    // Accepts any device without looking for duplicates: adding the same one twice lists it twice.
    bool addVirtualDevice(const std::shared_ptr<tovo::Device>& device) override {
        devices.push_back(device);
        return true;
    }

    bool started = false;
    std::vector<std::shared_ptr<tovo::Device>> devices;
};

inline std::shared_ptr<tovo::CarrowinDeviceManager> makeManager(std::shared_ptr<platform::UserDefaults> defaults,
                                                               std::shared_ptr<FakeDeviceList> list) {
    tovo::CarrowinDeviceManager::Dependencies dependencies;
    dependencies.userDefaults = std::move(defaults);
    dependencies.keychain = std::make_shared<platform::MemoryKeychain>();
    dependencies.deviceList = std::move(list);
    // A sound manager of the test's own: the process-wide one would keep
    // watching the first test's sound folder (and, once that is gone, the
    // folders above it) and take events of later tests.
    tovo::SoundManager::Configuration sounds;
    sounds.resourceFolder = tovo::SoundManager::defaultResourceFolder();
    sounds.systemSoundFolder = tovo::SoundManager::defaultSystemSoundFolder();
    dependencies.soundManager = tovo::SoundManager::create(std::move(sounds));
    return tovo::CarrowinDeviceManager::create(std::move(dependencies));
}

// The one name serves as both of the first two arguments, so devices that a test wants to tell
// apart need different names.
inline std::shared_ptr<tovo::Device> makeDevice(const std::string& name) {
    return tovo::Device::make<tovo::Device>(name, name, nullptr);
}

// The device-manager window's options pane, as the manager sees it.
class ChangedOptionsPane final : public tovo::CarrowinDeviceManager::DeviceOptionsPane {
public:
    explicit ChangedOptionsPane(std::shared_ptr<tovo::Device> device) : device_(std::move(device)) {}
    std::shared_ptr<tovo::Device> device() const override { return device_; }
    bool isDeviceOptionChanged() const override { return changed; }
    // The flag is cleared before the completion runs, so code called from it already sees no
    // unsaved change. The completion must not be empty.
    void applyOptions(std::function<void()> complete) override {
        changed = false;
        complete();
    }
    void updateControls() override { changed = false; }

    bool changed = true;

private:
    std::shared_ptr<tovo::Device> device_;
};

}  // namespace brindle::testing
