#pragma once

#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/DeviceIdentifier.hpp"
#include "Tovo/Sources/DeviceTransportType.hpp"
#include "Tovo/Sources/DeviceType.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tovo {

class Device;
class DeviceInfo;

// What the manager needs of the list of found and connected devices. The
// discovery half implements it; tests use a small double.
class DeviceList {
public:
    // The facts of a found device that the manager's option store and its
    // lookups read.
    struct FoundDevice {
        std::shared_ptr<DeviceInfo> info;
        std::string deviceName;
        std::string displayName;
        std::string serialNumber;
        DeviceType deviceType = DeviceType::unknown;
    };
    using ConnectCompletion = std::function<void(platform::Result<void>)>;

    virtual ~DeviceList() = default;
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    virtual bool isStarted() const = 0;
    virtual void setStarted(bool started) = 0;
    // Devices the user disconnected are connected automatically again.
    virtual void clearDisconnectedDevices() = 0;
    virtual void startScanningAfterDelay() = 0;
    virtual void connectToRecentDevices() = 0;
    virtual void stop() = 0;

    // Bluetooth LE, MFi, Wi-Fi module, serial port and RFCOMM, in that order.
    virtual std::vector<FoundDevice> foundDevices() const = 0;
    virtual std::vector<std::shared_ptr<Device>> connected() const = 0;
    // Reports it lost.
    virtual void removeFoundDevice(const std::shared_ptr<DeviceInfo>& info) = 0;

    // Up to `attempts` connection attempts; fails at once while another
    // connection to the same found device runs.
    virtual void connect(const std::shared_ptr<DeviceInfo>& info, int attempts, ConnectCompletion complete) = 0;
    virtual void disconnectAll(const std::set<DeviceTransportType>& transportTypes) = 0;
    // A disconnection the user or the application asks for: unlike a link
    // that drops by itself, it keeps the device from being connected again
    // automatically.
    virtual void disconnect(const std::shared_ptr<Device>& device);

    // The device model reports a device that went to disconnected.
    virtual void onDisconnected(const std::shared_ptr<Device>& device) = 0;

    // The user disconnected the device: it is not connected again
    // automatically until discovery starts afresh.
    virtual void addDisconnectedDevice(const DeviceIdentifier& identifier) { (void)identifier; }
    // Forgets every found device and starts discovery afresh.
    virtual void resetFoundDevices() {}
    // The device types discovery may create changed: running discovery
    // takes the links they concern up or down at once.
    virtual void allowedDeviceTypesChanged() {}
    // Opens the serial-profile device picker for the window behind the
    // handle; returns at once.
    virtual void discoverNewBtSppDevice(std::weak_ptr<void> viewController) { (void)viewController; }

    // Takes a device without hardware, which the manager made, into the
    // connected list; false when this list holds no such devices.
    virtual bool addVirtualDevice(const std::shared_ptr<Device>& device) {
        (void)device;
        return false;
    }

protected:
    DeviceList() = default;
};

}  // namespace tovo
