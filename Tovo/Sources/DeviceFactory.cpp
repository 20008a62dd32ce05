/*
 * Turns a found record and its open transport into a device that is set up for use. A
 * mutex-guarded map holds one maker per device type; createDevice asks it first and builds a base
 * device when the map has no entry. Whichever way the device was made, the same steps follow:
 * name, serial number and options are copied from the record, and the battery client of a BLE link
 * is pointed at the new device.
 */
#include "Tovo/Sources/DeviceFactory.hpp"

#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Devices/DeviceDrivers.hpp"
#include "Tovo/Sources/Devices/UnknownDevice.hpp"
#include "Tovo/Sources/Transports/BLEBatteryClient.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Transports/WQ5NordicTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <map>
#include <mutex>

namespace tovo {

namespace {

// Function-local statics are built on first use, so a registration that runs during another file's
// static initialisation finds both the mutex and the map ready.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<DeviceType, DeviceFactory::Maker>& registry() {
    static std::map<DeviceType, DeviceFactory::Maker> makers;
    return makers;
}

DeviceFactory::Maker registeredMaker(DeviceType type) {
    // Must stay ahead of the lock: the families register through registerDriver, which takes this
    // same non-recursive mutex and would deadlock if it were already held.
    DeviceDrivers::join();
    std::lock_guard lock(registryMutex());
    auto it = registry().find(type);
    // The maker is copied out, so it runs after the lock is released and may itself call the
    // factory.
    return it == registry().end() ? DeviceFactory::Maker() : it->second;
}

// The base device takes the record's family, which it cannot tell itself.
template <class Base>
class Typed : public Base {
public:
    using Base::Base;
    void assignType(DeviceType type) { this->setDeviceType(type); }
};

template <class Base>
std::shared_ptr<Typed<Base>> makeTyped(DeviceType type, std::string deviceName, std::optional<std::string> name,
                                       const std::shared_ptr<Transport>& transport) {
    auto device = Device::make<Typed<Base>>(std::move(deviceName), std::move(name), transport);
    device->assignType(type);
    return device;
}

std::shared_ptr<Device> baseDevice(const std::shared_ptr<DeviceInfo>& info, const std::shared_ptr<Transport>& transport) {
    return makeTyped<Device>(info->deviceType, info->deviceName, info->displayName, transport);
}

// The WQ5 readers tell their model apart by the link's own type.
DeviceType familyType(DeviceType type, const std::shared_ptr<Transport>& transport) {
    switch (type) {
    case DeviceType::pexorUltraWQ5:
    case DeviceType::pexorUltraZV7: {
        // A record typed pexorUltraZV7 over a link that reports no type of its own becomes
        // pexorUltraWQ5; if the link does report one, that type wins over the record's.
        auto wq5 = std::dynamic_pointer_cast<WQ5NordicTransport>(transport);
        return wq5 && wq5->deviceType() ? *wq5->deviceType() : DeviceType::pexorUltraWQ5;
    }
    default:
        return type;
    }
}

std::shared_ptr<Device> baseDriver(const std::shared_ptr<DeviceInfo>& info, const std::shared_ptr<Transport>& transport) {
    const DeviceType type = info->deviceType;
    std::shared_ptr<Device> device;
    switch (type) {
    case DeviceType::unknown:
        device = makeTyped<UnknownDevice>(type, info->deviceName, info->displayName, transport);
        break;
    case DeviceType::serialPort:
        device = baseDevice(info, transport);
        break;
    case DeviceType::bluetoothRfcomm: {
        // The type alone does not prove the record's class, because a stored "deviceType" option
        // can change it. A mismatch gives nullptr, which createDevice passes on to its caller.
        auto rfcomm = std::dynamic_pointer_cast<BtRfcommDeviceInfo>(info);
        if (!rfcomm) {
            return nullptr;
        }
        // The Bluetooth address, not the record's device name, becomes the device name here.
        device = makeTyped<Device>(type, rfcomm->bluetoothAddress, info->displayName, transport);
        break;
    }
    default:
        log("[tovo] [DL] no driver for " + std::string(description(type)) + " yet: base device");
        device = makeTyped<Device>(familyType(type, transport), info->deviceName, info->displayName,
                                   transport);
        break;
    }
    return device;
}

}  // namespace

void DeviceFactory::registerDriver(DeviceType type, Maker maker) {
    std::lock_guard lock(registryMutex());
    // A second registration for the same type replaces the first.
    registry()[type] = std::move(maker);
}

bool DeviceFactory::hasDriver(DeviceType type) { return static_cast<bool>(registeredMaker(type)); }

DeviceFactory::Maker DeviceFactory::registeredDriver(DeviceType type) { return registeredMaker(type); }

std::shared_ptr<Device> DeviceFactory::createDevice(const std::shared_ptr<DeviceInfo>& info,
                                                    const std::shared_ptr<Transport>& transport,
                                                    bool batteryServiceEnabled) {
    if (!info) {
        return nullptr;
    }
    auto maker = registeredMaker(info->deviceType);
    auto device = maker ? maker(info, transport) : baseDriver(info, transport);
    if (!device) {
        return nullptr;
    }
    // The accessory's revisions, whichever driver the scanner has.
    if (info->deviceType == DeviceType::socketMobile) {
        auto firmware = info->additionalInfo.find("firmware");
        auto hardware = info->additionalInfo.find("hardware");
        // A missing key resets the revision to nullopt, even if the maker had filled it in.
        device->firmwareVersion =
            firmware == info->additionalInfo.end() ? std::nullopt : std::optional<std::string>(firmware->second);
        device->hardwareVersion =
            hardware == info->additionalInfo.end() ? std::nullopt : std::optional<std::string>(hardware->second);
    }
    device->setName(info->displayName);
    device->serialNumber = info->serialNumber;
    // Has to happen before setOptions below, or the device would not receive the value. An unset
    // constantModeEnabled leaves a stored "constantReadMode" as it is.
    if (info->constantModeEnabled) {
        info->options["constantReadMode"] = platform::Value(*info->constantModeEnabled);
    }
    device->skipSetup = info->skipSetup;
    device->setOptions(info->options);
    device->isOptionsRestored = info->optionsExists;

    if (auto ble = std::dynamic_pointer_cast<BLETransport>(transport)) {
        if (const auto& battery = ble->batteryClient()) {
            // The client was made while the link connected, before this
            // device existed: without it, readings reach nobody.
            battery->setDelegate(device);
            battery->enabled = batteryServiceEnabled;
            // Switching the service off stops a client that the link may have started already.
            // When it is on, a running client is left alone, so start() is not called twice.
            if (!batteryServiceEnabled) {
                battery->stop();
            } else if (!battery->isStarted()) {
                battery->start();
            }
        }
    }
    log("[tovo] [DL] NEW: " + device->description() + ", info: " + info->description());
    return device;
}

}  // namespace tovo
