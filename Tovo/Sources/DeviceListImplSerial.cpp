/*
 * Finds serial ports and attached accessories, and reacts to hot-plug events and system sleep.
 * Serial and accessory readings share one pattern: build fresh records of what is present and
 * allowed, reconcile them with the stored list, then report losses and additions. Hot-plug events
 * lead to one delayed serial reading, while accessory notifications edit their list directly.
 * Going to sleep releases the serial devices and remembers their identifiers; waking uses these to
 * let recent ones connect again. The readings and the sleep handling run on the main queue.
 */
#include "Tovo/Sources/DeviceListImpl.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Kx/Bluetooth/PeripheralProxy.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/BleStack/BleCentralManager.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Tovo/Sources/Discovery/BleRecognition.hpp"
#include "Platform/AccessoryStack/AccessoryStack.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"
#include "Platform/Dispatch/ReadSource.hpp"
#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DeviceInfoOptionsSource.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Discovery/DunlinUdpPacket.hpp"
#include "Tovo/Sources/Discovery/MfiRecognition.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"
#include "Tovo/Sources/Internal/SerialPort.hpp"
#include "Tovo/Sources/MfiDeviceInfo.hpp"
#include "Tovo/Sources/SerialDeviceInfo.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>

#include "Tovo/Sources/DeviceListSupport.hpp"
#include "Tovo/Sources/Internal/SleepWatcher.hpp"

namespace tovo {

using namespace devicelist;

namespace {

std::shared_ptr<MfiDeviceInfo> createMfiDeviceInfo(const platform::Accessory& accessory) {
    const auto recognised = MfiRecognition::recognise(accessory);
    auto info = MfiDeviceInfo::create(recognised.deviceType, recognised.deviceName, recognised.displayName,
                                      recognised.serialNumber, int64_t{accessory.connectionId});
    info->additionalInfo = recognised.additionalInfo;
    return info;
}

// A port's own name on Linux tells nothing of the scanner behind it; its USB
// names do. A by-id link name ("usb-<maker>_<product>_<serial>-if00") holds
// the product after its first parts.
std::optional<DeviceType> portScannerType(const std::string& name, const SerialPortIdentity& identity) {
    // The port's own name is tried first; the USB names are used only when it gives no type.
    if (auto type = DeviceListImpl::scannerType(name)) {
        return type;
    }
    for (const auto& usbName : identity.usbNames(name)) {
        if (auto type = DeviceListImpl::scannerType(usbName)) {
            return type;
        }
        // Tries what follows each underscore in turn. "usb-Maker_Model_X_12-if00" is tested whole,
        // then as "Model_X_12-if00", "X_12-if00" and "12-if00", so a product is found however many
        // parts the maker's name has.
        for (size_t at = usbName.find('_'); at != std::string::npos; at = usbName.find('_', at + 1)) {
            if (auto type = DeviceListImpl::scannerType(std::string_view(usbName).substr(at + 1))) {
                return type;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Posts the losses of a reading before its finds, so that a device which comes back as another
// record is not reported lost after it was found. Added devices are offered for connection even
// when there is no manager to tell.
void DeviceListImpl::reportReading(const std::vector<std::shared_ptr<DeviceInfo>>& lost,
                                   const std::vector<std::shared_ptr<DeviceInfo>>& added) {
    auto owner = manager();
    if (!lost.empty() && owner) {
        owner->postLostDevices(lost);
    }
    for (const auto& info : added) {
        if (owner) {
            owner->postFoundDevice(info);
        }
        connectIfRecent(info);
    }
}

// MARK: serial ports

std::optional<DeviceType> DeviceListImpl::scannerType(std::string_view name) {
    return BleRecognition::scannerType(name);
}

// Reads the ports present now and brings serials_ in line with them. A port is passed over if it
// belongs to a connected device, if it duplicates a Bluetooth device and such ports are hidden, or
// if its type is not allowed.
void DeviceListImpl::readAvailableSerialPort() {
    carrowin::safeMainSync([&] {
        auto owner = manager();
        // With no manager to ask, duplicates are hidden.
        const bool hide = owner ? owner->hideSerialPortDeviceForBtSpp() : true;
        const auto allowed = allowedDeviceTypes();
        const SerialPortIdentity identity(configuration_.serialIdentityRoots);
        std::vector<std::shared_ptr<SerialDeviceInfo>> fresh;
        // A return inside this callback skips the one port at hand; the enumeration goes on with
        // the next.
        configuration_.serialEnumerator([&](const std::string& path, const std::string& name) {
            // An rfcomm port carries no device name in its path: it is the
            // twin of a paired device by the address it is bound to.
            const auto boundAddress = identity.boundBluetoothAddress(name);
            const auto isTwinOf = [&](const std::optional<std::string>& address) {
                // The port's own address is tested first because two empty optionals compare
                // equal: without that test, a port with no address would be the twin of each
                // device that has none.
                return boundAddress && address == boundAddress;
            };
            for (const auto& device : connected_) {
                // Holds whatever the hide setting is: the port of a connected device is in use and
                // is not offered again.
                if (device->identifier() == DeviceIdentifier::serial(path)) {
                    return;
                }
                // A device without a name would hide every port.
                if (hide && ((!device->name().empty() && path.ends_with(device->name())) ||
                             isTwinOf(device->bluetoothAddress))) {
                    return;
                }
            }
            if (hide) {
                for (const auto& rfcomm : rfcomms_) {
                    if ((!rfcomm->displayName.empty() && path.ends_with(rfcomm->displayName)) ||
                        isTwinOf(rfcomm->bluetoothAddress)) {
                        return;
                    }
                }
            }
            // These names are passed over whatever the settings, before any recognition is tried.
            if (name == "URT1" || name == "URT2" || name == "Bluetooth-Incoming-Port") {
                return;
            }
            auto info = SerialDeviceInfo::create(portScannerType(name, identity).value_or(DeviceType::serialPort),
                                                 path, name, std::string(), path, boundAddress);
            // An enumerator may give the same path twice; the second record would carry the same
            // identifier and is dropped.
            if (!allowed.contains(info->deviceType) || containsIdentifier(fresh, info->identifier())) {
                return;
            }
            fresh.push_back(info);
        });

        // Here the predicate accepts everything, because the ports of connected devices were
        // already kept out of fresh above.
        const auto [lost, added] = reconcile(serials_, fresh, [](const auto&) { return true; });
        reportReading(lost, asInfos(added));
        std::string line = "[tovo] [DL] 2 serials: ";
        for (size_t i = 0; i < serials_.size(); ++i) {
            line += (i ? ", " : "") + serials_[i]->displayName + " (" + serials_[i]->path + ")";
        }
        log(line);
    });
}

// Watches the folder in which device nodes appear, so that a plugged-in port is seen without
// waiting for the next discovery pass. A second call while the watch runs does nothing, and an
// empty folder setting turns the watch off. A failure is logged and otherwise harmless to the
// readings.
void DeviceListImpl::startHotPlugWatch() {
    if (hotPlugFd_ >= 0 || configuration_.hotPlugFolder.empty()) {
        return;
    }
    // Non-blocking mode is what ends the read loop in the event handler: once the queue is empty,
    // read fails instead of stopping the main queue. The close-on-exec flag keeps the descriptor
    // out of child programs.
    hotPlugFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (hotPlugFd_ < 0) {
        log("[tovo] [DL] hot-plug: no inotify; serial ports are read at each discovery pass only");
        return;
    }
    if (inotify_add_watch(hotPlugFd_, configuration_.hotPlugFolder.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) {
        log("[tovo] [DL] hot-plug: cannot watch " + configuration_.hotPlugFolder.string());
        ::close(hotPlugFd_);
        // Back to the "no watch" value, so that a later start can try again and stopHotPlugWatch
        // does not close the descriptor twice.
        hotPlugFd_ = -1;
        return;
    }
    // The handlers capture the number itself, because stopHotPlugWatch sets hotPlugFd_ to -1 while
    // the cancel handler still needs the descriptor.
    const int fd = hotPlugFd_;
    hotPlugSource_ = platform::ReadSource::create(fd, mainQueue());
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    hotPlugSource_->setEventHandler([weak, fd] {
        std::array<char, 4096> buffer;
        // The events are drained and their content ignored, as the reading looks at all ports
        // anyway. Left unread, they would make the source fire again and again.
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // A device node appears in several steps (create, then permissions):
        // one reading after they settle sees the finished port.
        if (self->hotPlugReread_) {
            self->hotPlugReread_->cancel();
        }
        self->hotPlugReread_ = platform::DispatchWorkItem::create([weak] {
            if (auto self = weak.lock()) {
                // Reset first, so that the member names only a reading that is still to come.
                self->hotPlugReread_.reset();
                self->readAvailableSerialPort();
            }
        });
        mainQueue()->asyncAfter(hotPlugSettleDelay, self->hotPlugReread_);
    });
    // Once the source exists it owns the closing. Closing on cancellation, and not in
    // stopHotPlugWatch, keeps the event handler from reading a descriptor number that the system
    // has already given to another file.
    hotPlugSource_->setCancelHandler([fd] { ::close(fd); });
    hotPlugSource_->resume();
}

// Undoes startHotPlugWatch and may be called when no watch runs. The pending reading is cancelled
// first, so that none follows the stop.
void DeviceListImpl::stopHotPlugWatch() {
    if (hotPlugReread_) {
        hotPlugReread_->cancel();
        hotPlugReread_.reset();
    }
    if (hotPlugSource_) {
        // The cancel handler closes the descriptor, so the direct close below is only for one that
        // never got a source. Doing both would close it twice.
        hotPlugSource_->cancel();
        hotPlugSource_.reset();
    } else if (hotPlugFd_ >= 0) {
        ::close(hotPlugFd_);
    }
    hotPlugFd_ = -1;
}

// MARK: accessories

void DeviceListImpl::readConnectedMFiDeviceInfo() {
    carrowin::safeMainSync([&] {
        auto stack = accessoryStack();
        if (!stack) {
            return;
        }
        auto owner = manager();
        const auto allowed = allowedDeviceTypes();
        std::vector<std::shared_ptr<MfiDeviceInfo>> fresh;
        for (const auto& accessory : stack->connectedAccessories()) {
            // Noted ahead of the filters, so the diagnostic file also shows accessories that are
            // connected or not allowed. Accessories with equal maker, name and model share one
            // entry, and the latest text wins.
            debugFoundMFiDevices_[accessory.manufacturer + " " + accessory.name + " " + accessory.modelNumber] =
                accessory.debugDescription();
            const auto identifier = DeviceIdentifier::mfi(accessory.connectionId);
            if (std::any_of(connected_.begin(), connected_.end(),
                            [&](const auto& device) { return device->identifier() == identifier; })) {
                continue;
            }
            auto info = createMfiDeviceInfo(accessory);
            if (allowed.contains(info->deviceType)) {
                fresh.push_back(info);
            }
        }
        // Connected accessories never reach fresh, so no record needs to be held back here.
        const auto [lost, added] = reconcile(mfis_, fresh, [](const auto&) { return true; });
        reportReading(lost, asInfos(added));
        std::string line = "[tovo] [DL] mfis: ";
        for (size_t i = 0; i < mfis_.size(); ++i) {
            line += (i ? ", \"" : "\"") + mfis_[i]->displayName + " " + mfis_[i]->serialNumber + "\"";
        }
        log(line);
        saveDebugFiles();
    });
}


// A stack given in the configuration takes precedence over the platform's own. The result may be
// null, which callers have to test.
std::shared_ptr<platform::AccessoryStack> DeviceListImpl::accessoryStack() const {
    return configuration_.accessoryStack ? configuration_.accessoryStack : platform::AccessoryStack::current();
}

void DeviceListImpl::onEaAccessoryDidConnect(const platform::Accessory& accessory) {
    log("[tovo] [DL] EAAccessoryDidConnect: " + accessory.debugDescription());
    const auto identifier = DeviceIdentifier::mfi(accessory.connectionId);
    // A reading may have listed the accessory before its notification arrived, or it may already
    // be connected. In both cases a second record must not appear.
    if (containsIdentifier(mfis_, identifier) ||
        std::any_of(connected_.begin(), connected_.end(),
                    [&](const auto& device) { return device->identifier() == identifier; })) {
        return;
    }
    auto info = createMfiDeviceInfo(accessory);
    mfis_.push_back(info);
    if (auto owner = manager()) {
        owner->postFoundDevice(info);
    }
    connectIfRecent(info);
}

// An accessory is either still listed, and then its record is removed and reported lost, or
// connected, and then its device is disconnected. One that is in neither list is ignored.
void DeviceListImpl::onEaAccessoryDidDisconnect(const platform::Accessory& accessory) {
    log("[tovo] [DL] EAAccessoryDidDisconnect: " + accessory.debugDescription());
    const auto identifier = DeviceIdentifier::mfi(accessory.connectionId);
    auto listed = std::find_if(mfis_.begin(), mfis_.end(),
                               [&](const auto& info) { return info->identifier() == identifier; });
    if (listed != mfis_.end()) {
        std::shared_ptr<DeviceInfo> removed = *listed;
        mfis_.erase(listed);
        if (auto owner = manager()) {
            owner->postLostDevices({removed});
        }
        return;
    }
    auto device = std::find_if(connected_.begin(), connected_.end(),
                               [&](const auto& device) { return device->identifier() == identifier; });
    if (device != connected_.end()) {
        (*device)->disconnect([](platform::Result<void>) {});
    }
}

// MARK: platform notifications of these links

void DeviceListImpl::registerLinkNotifications() {
    // The observation and the sleep watcher are kept in members of the list, so their callbacks
    // hold it weakly and do nothing after it is gone.
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    if (auto stack = accessoryStack()) {
        accessoryObservation_ =
            stack->observeAccessories([weak](platform::AccessoryStack::Change change, const platform::Accessory& accessory) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                if (change == platform::AccessoryStack::Change::attached) {
                    self->onEaAccessoryDidConnect(accessory);
                } else {
                    self->onEaAccessoryDidDisconnect(accessory);
                }
            });
    }
    if (configuration_.followSleep) {
        sleepWatcher_ = SleepWatcher::create(configuration_.sleepBusAddress, [weak](bool goingToSleep) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (goingToSleep) {
                self->systemWillSleep();
            } else {
                self->systemDidWake();
            }
        });
    }
}

bool DeviceListImpl::isFollowingSleep() const {
    // True only if a watcher was made and is really watching; having created one is not enough.
    return carrowin::safeMainSync([&] { return sleepWatcher_ && sleepWatcher_->isWatching(); });
}

void DeviceListImpl::systemWillSleep() {
    carrowin::safeMainSync([&] {
        log("[tovo] [DL] system will sleep");
        // Collected first and disconnected afterwards, because a disconnect may change connected_
        // while it is being walked.
        std::vector<std::shared_ptr<Device>> serialDevices;
        for (const auto& device : connected_) {
            if (device->identifier().kind() == DeviceIdentifier::Kind::serial) {
                serialDevices.push_back(device);
            }
        }
        for (const auto& device : serialDevices) {
            // Both notes are made before the disconnect, so that they are in place however soon
            // its end is handled. The first lets systemDidWake tell these ports from ones the user
            // disconnected.
            releasedForSleep_.push_back(device->identifier());
            requestedDisconnects_.insert(device->identifier());
            device->disconnect([](platform::Result<void>) {});
        }
        stopBleScanning();
    });
}

void DeviceListImpl::systemDidWake() {
    carrowin::safeMainSync([&] {
        log("[tovo] [DL] system did wake");
        // A port closed for the sleep is no device the user disconnected:
        // a recent one connects again as its port is read.
        const auto released = std::exchange(releasedForSleep_, {});
        for (const auto& identifier : released) {
            // Must come before the reading below, which already offers the ports it finds for
            // connection.
            disconnectedDevices_.erase(identifier);
        }
        readAvailableSerialPort();
        // Ports listed again while the system went to sleep are not new to
        // the reading: offer them here.
        const auto listed = serials_;
        // Walks a copy, since a connection attempt may change serials_. Only ports released for
        // the sleep are offered; the others keep their state.
        for (const auto& info : listed) {
            if (std::find(released.begin(), released.end(), info->identifier()) != released.end()) {
                connectIfRecent(info);
            }
        }
    });
}

}  // namespace tovo
