#include "Tovo/Sources/DeviceListImpl.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/RfcommStack/RfcommDevice.hpp"
#include "Platform/RfcommStack/RfcommStack.hpp"
#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/DeviceListSupport.hpp"
#include "Tovo/Sources/SerialDeviceInfo.hpp"
#include "Tovo/Sources/Transports/BtRfcommTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <set>

namespace tovo {

using namespace devicelist;

namespace {

// The paired devices once each, in the stack's order; an address is a device.
std::vector<std::shared_ptr<platform::RfcommDevice>> pairedBluetoothDevices() {
    std::vector<std::shared_ptr<platform::RfcommDevice>> unique;
    std::set<std::string> addresses;
    for (auto& device : platform::RfcommStack::current()->pairedDevices()) {
        if (!device) {
            continue;
        }
        const auto address = device->addressString();
        if (!address.empty() && !addresses.insert(address).second) {
            continue;
        }
        if (std::find(unique.begin(), unique.end(), device) == unique.end()) {
            unique.push_back(std::move(device));
        }
    }
    return unique;
}

}  // namespace

std::optional<std::string> DeviceListImpl::pairedBluetoothAddress(const std::string& name) const {
    for (const auto& device : pairedBluetoothDevices()) {
        if (device->name() == name) {
            auto address = device->addressString();
            return address.empty() ? std::nullopt : std::optional(address);
        }
    }
    return std::nullopt;
}

void DeviceListImpl::noteBluetoothAddress(const std::shared_ptr<DeviceInfo>& info,
                                          const std::shared_ptr<Device>& device) const {
    if (auto rfcomm = std::dynamic_pointer_cast<BtRfcommDeviceInfo>(info)) {
        device->bluetoothAddress = rfcomm->bluetoothAddress;
    } else if (std::dynamic_pointer_cast<SerialDeviceInfo>(info)) {
        device->bluetoothAddress = pairedBluetoothAddress(device->name());
    }
}

void DeviceListImpl::readPairedRfcommDevices() {
    carrowin::safeMainSync([&] {
        if (!platform::RfcommStack::hasInstalledBackend() && !rfcommBackendMissingLogged_) {
            rfcommBackendMissingLogged_ = true;
            log("[tovo] [DL] rfcomm: no Bluetooth Classic backend; no paired devices are listed");
        }
        auto owner = manager();
        const auto allowed = allowedDeviceTypes();
        std::vector<std::shared_ptr<BtRfcommDeviceInfo>> fresh;
        for (const auto& device : pairedBluetoothDevices()) {
            const auto name = device->name();
            const auto address = device->addressString();
            // An empty name would match, and hide, every serial port.
            if (!name || name->empty() || address.empty() || !BtRfcommTransport::hasRfcommChannel(*device)) {
                continue;
            }
            auto info = BtRfcommDeviceInfo::create(scannerType(*name).value_or(DeviceType::bluetoothRfcomm), address,
                                                   *name, std::string(), address);
            if (allowed.contains(info->deviceType)) {
                fresh.push_back(info);
            }
        }

        const auto [lost, added] = reconcile(rfcomms_, fresh, [&](const auto& info) {
            return std::none_of(connected_.begin(), connected_.end(),
                                [&](const auto& device) { return device->identifier() == info->identifier(); });
        });
        reportReading(lost, {});
        for (const auto& info : added) {
            onPairedRfcommDeviceFound(info);
        }
        std::string line = "[tovo] [DL] rfcomms: ";
        for (size_t i = 0; i < rfcomms_.size(); ++i) {
            line += (i ? ", \"" : "\"") + rfcomms_[i]->displayName + " " + rfcomms_[i]->bluetoothAddress + "\"";
        }
        log(line);
    });
}

void DeviceListImpl::onPairedRfcommDeviceFound(const std::shared_ptr<BtRfcommDeviceInfo>& info) {
    auto owner = manager();
    if (owner) {
        owner->postFoundDevice(info);
    }
    connectIfRecent(info);
    if (!owner || !owner->hideSerialPortDeviceForBtSpp()) {
        return;
    }
    // The platform lists a paired serial-profile device as a serial port too;
    // the user should see it once.
    auto twin = std::find_if(serials_.begin(), serials_.end(),
                             [&](const auto& serial) { return serial->path.ends_with(info->displayName); });
    if (twin == serials_.end()) {
        return;
    }
    auto removed = *twin;
    log("[tovo] [DL] remove serial port: " + removed->description());
    serials_.erase(twin);
    owner->postLostDevices({removed});
}

}  // namespace tovo
