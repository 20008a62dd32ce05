/*
 * Lists paired Bluetooth Classic devices that offer an RFCOMM channel and runs the picker with
 * which a user selects a new one. A reading turns the paired devices into fresh records,
 * reconciles them with rfcomms_, posts what was lost, and passes each added record on to be
 * announced, connected if recent, and cleared of its serial-port twin. The picker works apart from
 * that list: it leaves its result in a single stored pick, which is forgotten after a fixed
 * lifetime. Both run on the main queue.
 */
#include "Tovo/Sources/DeviceListImpl.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeoutHandler.hpp"
#include "Platform/Core/Integers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/RfcommStack/DeviceSelector.hpp"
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
        // Only a real address can mark a device as a duplicate. Devices without one pass this test
        // and are compared by pointer below, since they would otherwise all count as the same
        // device.
        if (!address.empty() && !addresses.insert(address).second) {
            continue;
        }
        if (std::find(unique.begin(), unique.end(), device) == unique.end()) {
            unique.push_back(std::move(device));
        }
    }
    return unique;
}

// The picker's last pick and the time-out that forgets it. Never destroyed:
// a pending clear must not meet a destroyed handler at exit.
struct SppPick {
    std::optional<DeviceListImpl::DiscoveredBtSppDevice> device;
    std::shared_ptr<carrowin::TimeoutHandler> clearing;
};

SppPick& sppPick() {
    static auto* pick = new SppPick;
    return *pick;
}

constexpr std::string_view sppPickerCancelledLine = "[tovo] [DL] User has cancelled the device selection.\n";

}  // namespace

// Gives the address of the first paired device with exactly this name. If that device has no
// address the result is empty, and later devices of the same name are not tried.
std::optional<std::string> DeviceListImpl::pairedBluetoothAddress(const std::string& name) const {
    for (const auto& device : pairedBluetoothDevices()) {
        if (device->name() == name) {
            auto address = device->addressString();
            return address.empty() ? std::nullopt : std::optional(address);
        }
    }
    return std::nullopt;
}

// Stores the address on a connected device so that its serial port can later be known as a twin. A
// serial record may lack the address; it is then looked up among the paired devices by name. For
// other kinds of record the device is left untouched.
void DeviceListImpl::noteBluetoothAddress(const std::shared_ptr<DeviceInfo>& info,
                                          const std::shared_ptr<Device>& device) const {
    if (auto rfcomm = std::dynamic_pointer_cast<BtRfcommDeviceInfo>(info)) {
        device->bluetoothAddress = rfcomm->bluetoothAddress;
    } else if (auto serial = std::dynamic_pointer_cast<SerialDeviceInfo>(info)) {
        device->bluetoothAddress =
            serial->bluetoothAddress ? serial->bluetoothAddress : pairedBluetoothAddress(device->name());
    }
}

void DeviceListImpl::readPairedRfcommDevices() {
    carrowin::safeMainSync([&] {
        // Readings repeat, so the missing backend is logged the first time only. The reading still
        // goes on.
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
            // A name the scanner recognition does not know still gives a record, of the general
            // RFCOMM type, provided that type is allowed.
            auto info = BtRfcommDeviceInfo::create(scannerType(*name).value_or(DeviceType::bluetoothRfcomm), address,
                                                   *name, std::string(), address);
            if (allowed.contains(info->deviceType)) {
                fresh.push_back(info);
            }
        }

        // Connected devices are not left out of fresh, so the predicate tells reconcile which
        // records belong to no connected device.
        const auto [lost, added] = reconcile(rfcomms_, fresh, [&](const auto& info) {
            return std::none_of(connected_.begin(), connected_.end(),
                                [&](const auto& device) { return device->identifier() == info->identifier(); });
        });
        // Only the losses go through here. Added records take onPairedRfcommDeviceFound instead,
        // because they may also have to push out a serial port.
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

// Announces the device, offers it for connection, and then removes one serial record for the same
// device if the manager wants such ports hidden. This covers a port that was listed before the
// pairing was read; readAvailableSerialPort covers the opposite order.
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
    auto twin = std::find_if(serials_.begin(), serials_.end(), [&](const auto& serial) {
        // Either sign is enough: a path such as "/dev/cu.Scanner1" ends with the name "Scanner1",
        // or the port is bound to the same address. A serial record without an address never
        // equals one that has it.
        return serial->path.ends_with(info->displayName) || serial->bluetoothAddress == info->bluetoothAddress;
    });
    if (twin == serials_.end()) {
        return;
    }
    auto removed = *twin;
    log("[tovo] [DL] remove serial port: " + removed->description());
    serials_.erase(twin);
    owner->postLostDevices({removed});
}

// Returns at once; the picker runs later on the main queue, so its modal loop does not block this
// call. The result is fetched with discoveredBtSppDevice.
void DeviceListImpl::discoverNewBtSppDevice(std::weak_ptr<void> viewController) {
    platform::DispatchQueue::main()->async([viewController = std::move(viewController)] { runSppPicker(viewController); });
}

// Reads the pick where it stands, without a change of queue. It is written and cleared on the main
// queue, so it should be read there too. It is empty before the first pick and after the lifetime
// has passed.
std::optional<DeviceListImpl::DiscoveredBtSppDevice> DeviceListImpl::discoveredBtSppDevice() {
    return sppPick().device;
}

// Shows the picker and stores its result only after each check has passed. A cancelled or failed
// run therefore leaves an earlier pick, and the time-out that clears it, as they were.
void DeviceListImpl::runSppPicker(const std::weak_ptr<void>& viewController) {
    auto selector = platform::RfcommStack::current()->createDeviceSelector();
    constexpr uint32_t serialPortUuid = platform::RfcommDevice::serialPortServiceClass;
    if (!selector) {
        log(sppPickerCancelledLine);
        return;
    }
    selector->setTitle("Discover a new Bluetooth device");
    selector->setDescriptionText(
        "The search for new scanner has begun.\nIf your scanner is not turned on, please turn it on now.\nIf your "
        "scanner is not discovered, please click on the \"Search\" button and try again.");
    selector->addAllowedServiceUuid(serialPortUuid);
    selector->setSearchAttributes({platform::DeviceSearchAttributes::alwaysStartInquiry |
                                       platform::DeviceSearchAttributes::discardCachedResults,
                                   0});
    if (selector->runModal() != platform::DeviceSelector::chosenResult) {
        log(sppPickerCancelledLine);
        return;
    }
    const auto results = selector->results();
    if (!results || results->empty() || !results->front()) {
        log("[tovo] [DL] Error - no selected device.  ***This should never happen.***\n");
        return;
    }
    const auto& device = results->front();
    const auto record = device->serviceRecord(serialPortUuid);
    if (!record) {
        log("[tovo] [DL] Error - no spp service in selected device.  ***This should never happen since the selector "
            "forces the user to select only devices with spp.***\n");
        return;
    }
    if (!record->rfcommChannelId) {
        log("[tovo] [DL] Error - no spp service in selected device.  ***This should never happen an spp service must "
            "have an rfcomm channel id.***\n");
        return;
    }
    const auto name = device->name();
    log("[tovo] [DL] Bluetooth SPP device:  " + device->description() + "\n");
    log("[tovo] [DL] Name: " + name.value_or("nil"));
    // Without an address the pick would be of no use for a connection, so nothing is stored.
    const auto bytes = device->address();
    if (!bytes) {
        return;
    }
    std::string address;
    for (const auto byte : *bytes) {
        // Joins the bytes in order, with a colon before each but the first: six bytes give six
        // parts and five colons.
        address += (address.empty() ? "" : ":") + platform::hex(byte);
    }
    log("[tovo] [DL] Address: " + address);

    auto& pick = sppPick();
    pick.device = DiscoveredBtSppDevice{name, address, viewController};
    // Storing the new handler drops the old one, which cancels its clear.
    pick.clearing = carrowin::TimeoutHandler::create(discoveredBtSppDeviceLifetime, platform::DispatchQueue::main(),
                                                     [] { sppPick().device.reset(); });
}

}  // namespace tovo
