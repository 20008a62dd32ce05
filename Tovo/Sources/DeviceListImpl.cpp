/*
 * Runs discovery and connection for five kinds of link. Scans fill the found lists; a chosen
 * record gets a transport and then a device, with retries, and success moves it from its found
 * list to connected_. The lists belong to the main queue: public calls enter it through
 * safeMainSync or an async block, and callbacks hop back to it holding the list weakly. A
 * disconnection returns through onDisconnected, which decides whether the device may be connected
 * automatically again and looks at its link once more. The manager is told of found, lost and
 * connected devices along the way.
 */
#include "Tovo/Sources/DeviceListImpl.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/CarrowinFoundation/NotificationObserver.hpp"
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
#include "Tovo/Sources/Devices/DeviceDrivers.hpp"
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

namespace tovo {

using namespace devicelist;


std::shared_ptr<DeviceListImpl> DeviceListImpl::create() { return create(Configuration{}); }

std::shared_ptr<DeviceListImpl> DeviceListImpl::create(Configuration configuration) {
    DeviceDrivers::join();
    std::shared_ptr<DeviceListImpl> list(new DeviceListImpl(std::move(configuration)));
    // A separate step after construction, because it uses weak_from_this(), which is still empty
    // while the constructor runs.
    list->registerNotifications();
    return list;
}

void DeviceListImpl::installAsDefault(Configuration configuration) {
    // Only stores a factory; no list is made until it is called. It holds its own copy of the
    // configuration, so the caller's may go away.
    CarrowinDeviceManager::setDeviceListFactory(
        [configuration]() -> std::shared_ptr<DeviceList> { return create(configuration); });
}

DeviceListImpl::DeviceListImpl(Configuration configuration) : configuration_(std::move(configuration)) {
    // An enumerator supplied by the caller wins. Filling in the default here lets later code call
    // it without checking for an empty function.
    if (!configuration_.serialEnumerator) {
        configuration_.serialEnumerator = [](const auto& block) { SerialPort::enumerateRs232devices(block); };
    }
}

DeviceListImpl::~DeviceListImpl() {
    // The socket is closed directly only when no read source watches it, so a watched descriptor
    // is not closed here under its source.
    if (udpSource_) {
        udpSource_->cancel();
    } else if (udpSocket_ >= 0) {
        ::close(udpSocket_);
    }
    if (hotPlugSource_) {
        hotPlugSource_->cancel();
    }
    for (const auto& item : {udpTimer_, udpReopen_, hotPlugReread_}) {
        if (item) {
            item->cancel();
        }
    }
    // The callbacks capture nothing, so a disconnection that completes later does not reach into
    // the destroyed list.
    for (const auto& device : connected_) {
        device->disconnect([](platform::Result<void>) {});
    }
}

void DeviceListImpl::registerNotifications() {
    registerBleNotifications();
    lifeObservers_ = std::make_shared<carrowin::NotificationObserver>();
    // The list owns the observer, so a strong capture would form a cycle and the list would never
    // be destroyed.
    std::weak_ptr<DeviceListImpl> weak = weak_from_this();
    lifeObservers_->add(std::string(platform::applicationWillTerminateNotification), nullptr, nullptr,
                        [weak](const platform::Notification&) {
                            if (auto self = weak.lock()) {
                                self->disconnectAll({allDeviceTransportTypes.begin(), allDeviceTransportTypes.end()});
                            }
                        });
    registerLinkNotifications();
}

void DeviceListImpl::setManager(const std::shared_ptr<CarrowinDeviceManager>& manager) {
    carrowin::safeMainSync([&] {
        manager_ = manager;
        // Remembered separately because an expired weak pointer looks the same as one that was
        // never set.
        hasManager_ = manager != nullptr;
    });
}

// Once a manager was set and has died, this returns null instead of falling back to the shared
// one. Calling setManager(nullptr) brings the shared one back into use.
std::shared_ptr<CarrowinDeviceManager> DeviceListImpl::manager() const {
    if (hasManager_) {
        return manager_.lock();
    }
    return CarrowinDeviceManager::shared();
}

std::set<DeviceType> DeviceListImpl::allowedDeviceTypes() const {
    auto owner = manager();
    // Without a manager no type is allowed, so allowedDeviceTypesChanged() then takes the branch
    // that stops the module listener.
    return owner ? owner->allowedDeviceTypes() : std::set<DeviceType>{};
}

// MARK: life cycle

bool DeviceListImpl::isStarted() const {
    return carrowin::safeMainSync([&] { return isStarted_; });
}

void DeviceListImpl::setStarted(bool started) {
    // Only flips the flag; scanning is started and stopped by separate calls.
    carrowin::safeMainSync([&] { isStarted_ = started; });
}

void DeviceListImpl::clearDisconnectedDevices() {
    carrowin::safeMainSync([&] { disconnectedDevices_.clear(); });
}

void DeviceListImpl::addDisconnectedDevice(const DeviceIdentifier& identifier) {
    carrowin::safeMainSync([&] { disconnectedDevices_.insert(identifier); });
}

bool DeviceListImpl::isDisconnectedDevice(const DeviceIdentifier& identifier) const {
    return carrowin::safeMainSync([&] { return disconnectedDevices_.contains(identifier); });
}

void DeviceListImpl::startScanningAfterDelay() {
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    mainQueue()->async([weak] {
        auto self = weak.lock();
        // The flag is read when the block runs, not when the function is called, so a
        // setStarted(true) made right afterwards on the main queue still counts.
        if (!self || !self->isStarted_) {
            return;
        }
        mainQueue()->asyncAfter(startDelay, [weak] {
            if (auto self = weak.lock()) {
                self->startScanning();
            }
        });
    });
}

void DeviceListImpl::startScanning() {
    // A pass also runs on a stopped list, for a user who asks to look once:
    // only the Bluetooth LE scan cycles and the hot-plug watch need discovery
    // to be started.
    carrowin::safeMainSync([&] {
        readAvailableSerialPort();
        readPairedRfcommDevices();
        readConnectedMFiDeviceInfo();
        startBleScanning();
        startDunlinScanning();
        if (isStarted_) {
            startHotPlugWatch();
        }
    });
}

void DeviceListImpl::stop() {
    carrowin::safeMainSync([&] {
        saveDebugFiles();
        // A connection attempt that is under way goes on. With this flag down, finishConnecting
        // does not start the Bluetooth LE scan again when the attempt ends.
        isStarted_ = false;
        // Keeps the handling of a later MFi disconnection from scheduling another read of the
        // accessories.
        stopToReconnectMFiDevices_ = true;
        stopBleScanning();
        stopDunlinScanning();
        // A reopening that the listener's timer scheduled must not bring the
        // listener back after discovery was stopped.
        if (udpReopen_) {
            udpReopen_->cancel();
            udpReopen_.reset();
        }
        stopHotPlugWatch();
    });
}

void DeviceListImpl::resetFoundDevices() {
    carrowin::safeMainSync([&] {
        saveDebugFiles();
        // The scan starts afresh with the other links, so that every
        // peripheral around is reported into the emptied list at once.
        stopBleScanning();
        stopDunlinScanning();
        if (udpReopen_) {
            udpReopen_->cancel();
            udpReopen_.reset();
        }
        // Taken before the lists are cleared, since the manager needs the records to report them
        // lost. This call enters safeMainSync again from inside it, so that helper has to run its
        // block directly when already on the main queue.
        auto lost = foundDevices();
        std::vector<std::shared_ptr<DeviceInfo>> infos;
        for (const auto& found : lost) {
            infos.push_back(found.info);
        }
        bles_.clear();
        mfis_.clear();
        serials_.clear();
        rfcomms_.clear();
        dunlins_.clear();
        announcedModules_.clear();
        // Told only after the lists are empty, so an observer that asks for foundDevices() in
        // response no longer gets the lost records.
        if (auto owner = manager()) {
            owner->postLostDevices(infos);
        }
        // Devices that the user had disconnected may be connected automatically again from here
        // on.
        disconnectedDevices_.clear();
    });
    // Has an effect only on a started list; on a stopped one the lists simply stay empty.
    startScanningAfterDelay();
}

void DeviceListImpl::allowedDeviceTypesChanged() {
    carrowin::safeMainSync([&] {
        const auto allowed = allowedDeviceTypes();
        // The module listener serves both types, so either one keeps it. With only dunlinN6
        // allowed it goes on running; with neither, it stops and the found modules are reported
        // lost.
        if (!allowed.contains(DeviceType::dunlinN6) && !allowed.contains(DeviceType::vantleN8)) {
            stopDunlinScanning();
            // A reopening that is already scheduled would bring the listener back after the types
            // were withdrawn.
            if (udpReopen_) {
                udpReopen_->cancel();
                udpReopen_.reset();
            }
            if (!dunlins_.empty()) {
                auto lost = asInfos(dunlins_);
                dunlins_.clear();
                if (auto owner = manager()) {
                    owner->postLostDevices(lost);
                }
            }
        } else if (isStarted_) {
            // May be called while the listener is already running, for instance when an unrelated
            // type was changed.
            startDunlinScanning();
        }
        // The other links are read in passes that report what left and what
        // came: one pass now follows the new types.
        if (isStarted_) {
            readAvailableSerialPort();
            readPairedRfcommDevices();
            readConnectedMFiDeviceInfo();
        }
    });
}

std::vector<DeviceList::FoundDevice> DeviceListImpl::foundDevices() const {
    // The vector is a snapshot that later scans do not change, but its info pointers are shared
    // with the lists, so fields read through them can still move on.
    return carrowin::safeMainSync([&] {
        std::vector<FoundDevice> result;
        auto add = [&](const auto& list) {
            for (const auto& info : list) {
                result.push_back(
                    FoundDevice{info, info->deviceName, info->displayName, info->serialNumber, info->deviceType});
            }
        };
        add(dunlins_);
        add(mfis_);
        add(bles_);
        add(serials_);
        add(rfcomms_);
        return result;
    });
}

std::vector<std::shared_ptr<Device>> DeviceListImpl::connected() const {
    return carrowin::safeMainSync([&] { return connected_; });
}

// The record's class picks the list, not its deviceType, which stored options and connection
// retries can change. The entry is matched by identifier, so another record object with the same
// identity is removed too. False means that nothing was listed.
bool DeviceListImpl::removeFromFoundLists(const std::shared_ptr<DeviceInfo>& info) {
    const auto& id = info->identifier();
    if (std::dynamic_pointer_cast<BleDeviceInfo>(info)) {
        return eraseFirst(bles_, id);
    }
    if (std::dynamic_pointer_cast<MfiDeviceInfo>(info)) {
        return eraseFirst(mfis_, id);
    }
    if (std::dynamic_pointer_cast<BtRfcommDeviceInfo>(info)) {
        return eraseFirst(rfcomms_, id);
    }
    if (std::dynamic_pointer_cast<SerialDeviceInfo>(info)) {
        return eraseFirst(serials_, id);
    }
    if (std::dynamic_pointer_cast<DunlinDeviceInfo>(info)) {
        return eraseFirst(dunlins_, id);
    }
    return false;
}

void DeviceListImpl::removeFoundDevice(const std::shared_ptr<DeviceInfo>& info) {
    if (!info) {
        return;
    }
    carrowin::safeMainSync([&] {
        // The loss is posted only when an entry really left, so removing the same record twice
        // reports it once.
        if (removeFromFoundLists(info)) {
            if (auto owner = manager()) {
                owner->postLostDevices({info});
            }
        }
    });
}

void DeviceListImpl::disconnectAll(const std::set<DeviceTransportType>& transportTypes) {
    disconnectAll(transportTypes, true);
}

void DeviceListImpl::disconnectAll(const std::set<DeviceTransportType>& transportTypes, bool byUser) {
    carrowin::safeMainSync([&] {
        // Raised before the first disconnection, because onDisconnected checks it for each
        // accessory. pendingDisconnectAlls_ counts overlapping calls, and the flag falls only when
        // the last of them has finished.
        stopToReconnectMFiDevices_ = true;
        // Collected first because the countdown below needs the full number before any device
        // starts to disconnect.
        std::vector<std::shared_ptr<Device>> chosen;
        for (const auto& device : connected_) {
            if (transportTypes.contains(device->transportType())) {
                chosen.push_back(device);
            }
        }
        // The disconnections are handled later, on the main queue; the
        // accessories must not be read again for any of them, so the flag
        // is cleared only once the last one has been handled.
        ++pendingDisconnectAlls_;
        // The extra one stands for this function itself. With two devices the count starts at 3:
        // the closing handled() takes one and the two completions take the rest. With no device it
        // starts at 1, and the closing call finishes the job at once. It needs no lock, as every
        // decrement runs on the main queue.
        auto remaining = std::make_shared<size_t>(chosen.size() + 1);
        std::weak_ptr<DeviceListImpl> weak = weak_from_this();
        auto handled = [weak, remaining] {
            if (--*remaining != 0) {
                return;
            }
            auto self = weak.lock();
            if (self && --self->pendingDisconnectAlls_ == 0) {
                self->stopToReconnectMFiDevices_ = false;
            }
        };
        for (const auto& device : chosen) {
            // Without this mark onDisconnected treats the event as a link that dropped by itself,
            // and the device stays open to automatic connection.
            if (byUser) {
                requestedDisconnects_.insert(device->identifier());
            }
            // The completion runs on the main queue after the list was told
            // of the disconnection.
            device->disconnect([handled](platform::Result<void>) { mainQueue()->async(handled); });
        }
        handled();
    });
}

void DeviceListImpl::disconnect(const std::shared_ptr<Device>& device) {
    if (!device) {
        return;
    }
    // The mark has to be in place before the disconnection starts, because onDisconnected looks
    // for it to tell a request from a dropped link.
    carrowin::safeMainSync([&] { requestedDisconnects_.insert(device->identifier()); });
    device->disconnect([](platform::Result<void>) {});
}

void DeviceListImpl::onDisconnected(const std::shared_ptr<Device>& device) {
    if (!device) {
        return;
    }
    // Read now: the device lets its transport go, and with it the identity,
    // once it has reported the disconnection.
    const auto identifier = device->identifier();
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    // The block owns the device, so it stays alive until the disconnection has been handled, even
    // if its last other owner lets go.
    mainQueue()->async([weak, device, identifier] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Only a disconnection someone asked for keeps automatic connection
        // away until discovery starts afresh; a link that dropped by itself
        // (a port unplugged, a stream that ended) connects again when its
        // device comes back.
        const bool requested = self->requestedDisconnects_.erase(identifier) > 0;
        // The request mark was used up just above, so it covers a single disconnection. The device
        // is barred from automatic connection only if someone asked for it and the link ended
        // without an error.
        if (!device->lastError()) {
            if (requested) {
                self->disconnectedDevices_.insert(identifier);
            }
        } else if (TovoError::is(*device->lastError(), TovoErrorCode::deviceOperationTimeout)) {
            // Replaced before postDisconnected below, so observers read this text and not the raw
            // timeout.
            device->setLastError(TovoError::other("Scanner doesn't response on commands").error());
        }
        auto it = std::find(self->connected_.begin(), self->connected_.end(), device);
        // A device that failed during an attempt, was refused as a duplicate or was already
        // handled is not in the list. Its disconnection ends here, with no notice posted and no
        // link read again.
        if (it == self->connected_.end()) {
            return;
        }
        self->connected_.erase(it);
        log("[tovo] [DL] disconnected: " + device->description());
        if (auto owner = self->manager()) {
            // Straight off, without the delayed reset: whatever held scans
            // back was about this device.
            owner->setStopSendingScans(false);
            owner->postDisconnected(device);
        }
        self->saveDebugFiles();
        if (identifier.kind() == DeviceIdentifier::Kind::serial) {
            // The port's record left the found list when it connected, so it takes a new read to
            // list the port again if it is still there.
            mainQueue()->asyncAfter(serialRereadDelay, [weak] {
                if (auto self = weak.lock()) {
                    self->readAvailableSerialPort();
                }
            });
        } else if (identifier.kind() == DeviceIdentifier::Kind::mfi && !self->stopToReconnectMFiDevices_) {
            mainQueue()->asyncAfter(serialRereadDelay, [weak] {
                if (auto self = weak.lock()) {
                    self->readConnectedMFiDeviceInfo();
                }
            });
        } else if (identifier.kind() == DeviceIdentifier::Kind::ble) {
            // Look for the device again, so that one that dropped reconnects.
            mainQueue()->asyncAfter(serialRereadDelay, [weak] {
                // Discovery may have been stopped during the delay, so the flag is checked again.
                if (auto self = weak.lock(); self && self->isStarted_) {
                    self->startBleScanning();
                }
            });
        }
    });
}

// MARK: recent devices

void DeviceListImpl::connectIfRecent(const std::shared_ptr<DeviceInfo>& info) {
    auto owner = manager();
    // Automatic connection needs the manager's consent, a device that is not barred, and options
    // that did not come from the defaults. optionsExists is also true for global options of the
    // type, which is why modules face a further check below.
    if (!owner || !owner->connectToLastRecentDevicesEnabled() || disconnectedDevices_.contains(info->identifier()) ||
        !info->optionsExists) {
        return;
    }
    if (auto dunlin = std::dynamic_pointer_cast<DunlinDeviceInfo>(info)) {
        // A module's stored record names the host and port it announced from
        // when the user connected it; the per-type options alone, or a module
        // of that name announcing from elsewhere, are not that device.
        if (!DeviceInfoOptionsSource::shared()->getDeviceOptions(dunlin->deviceName, std::nullopt)) {
            log("[tovo] [DL] not recent here: " + dunlin->deviceName);
            return;
        }
    }
    connectToRecent(info);
}

void DeviceListImpl::connectToRecentDevices() {
    carrowin::safeMainSync([&] {
        // Gathered into a separate vector, since starting a connection notifies the manager and
        // the found lists may change while the loop runs. Bluetooth LE devices and modules are not
        // gathered here.
        std::vector<std::shared_ptr<DeviceInfo>> candidates = asInfos(mfis_);
        for (const auto& info : serials_) {
            candidates.push_back(info);
        }
        for (const auto& info : rfcomms_) {
            candidates.push_back(info);
        }
        for (const auto& info : candidates) {
            connectIfRecent(info);
        }
    });
}

void DeviceListImpl::connectToRecent(const std::shared_ptr<DeviceInfo>& info) {
    if (info->isConnecting) {
        log("[tovo] [DL] already connected");
        return;
    }
    // The same name comparison as in onConnected, made early: a second device of that name would
    // be refused there after its link had been opened for nothing.
    for (const auto& device : connected_) {
        if (device->deviceName == info->deviceName) {
            log("[tovo] [DL] already connected");
            return;
        }
    }
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    // Runs after success and failure alike. By then isConnecting is false again, so observers
    // redraw the record in its settled state.
    connectOnMain(info, recentAttempts, [weak, info](platform::Result<void>) {
        if (auto self = weak.lock()) {
            if (auto owner = self->manager()) {
                owner->postUpdateDevice(info);
            }
        }
    });
}

// MARK: connecting

void DeviceListImpl::connect(const std::shared_ptr<DeviceInfo>& info, int attempts, ConnectCompletion complete) {
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    // The work is queued even when the caller is on the main queue, so complete does not run
    // before connect() has returned.
    mainQueue()->async([weak, info, attempts, complete = std::move(complete)]() mutable {
        auto self = weak.lock();
        if (!self || !info) {
            // A null record, or a list destroyed in the meantime, still answers the caller with an
            // error.
            if (complete) {
                complete(std::unexpected(TovoError::deviceNotConnected().error()));
            }
            return;
        }
        // At least one attempt is needed: attemptFailed detects the last one by index == attempts
        // - 1, and with 0 attempts index 0 would be compared with -1, never match, and the retries
        // would not end.
        self->connectOnMain(info, std::max(attempts, 1), std::move(complete));
    });
}

void DeviceListImpl::connectOnMain(const std::shared_ptr<DeviceInfo>& info, int attempts, ConnectCompletion complete) {
    // The flag stays up through all attempts, the pauses between them and the direct mode
    // question, so a second connection to the same record is refused the whole time.
    if (info->isConnecting) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceConnecting().error()));
        }
        return;
    }
    info->isConnecting = true;
    // The scan rests while a connection is being made; finishConnecting starts it again if
    // discovery is still started.
    stopBleScanning();
    if (auto owner = manager()) {
        owner->postUpdateDevice(info);
    }
    attempt(info, 0, attempts, std::move(complete));
}

void DeviceListImpl::attempt(const std::shared_ptr<DeviceInfo>& info, int index, int attempts,
                             ConnectCompletion complete) {
    log("[tovo] [DL] connect " + info->deviceName);
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    info->makeTransport([weak, info, index, attempts, complete](DeviceInfo::TransportResult result) mutable {
        // The transport may answer on any thread, so the result is moved to the main queue before
        // the list's state is touched.
        mainQueue()->async([weak, info, index, attempts, complete = std::move(complete),
                            result = std::move(result)]() mutable {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (!result) {
                self->attemptFailed(info, index, attempts, result.error(), std::move(complete));
                return;
            }
            auto owner = self->manager();
            // Without a manager the battery service counts as enabled.
            auto device = DeviceFactory::createDevice(info, *result, owner ? owner->batteryServiceEnabled() : true);
            // The link is already open and no device owns it, so it is closed here before the
            // failure is reported. This failure is final; no further attempt follows.
            if (!device) {
                (*result)->disconnect([](platform::Result<void>) {});
                self->failConnecting(info,
                                     TovoError::notSupported("Device " + info->displayName +
                                                             " not supported.\n" + std::string(contactSentence))
                                         .error(),
                                     complete);
                return;
            }
            // The device is not in connected_ yet, so this set holds it until its connect result
            // has been handled.
            self->connecting_.insert(device);
            device->connect([weak, info, device, index, attempts, complete](platform::Result<void> connected) mutable {
                mainQueue()->async([weak, info, device, index, attempts, complete = std::move(complete),
                                    connected = std::move(connected)]() mutable {
                    auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    self->connecting_.erase(device);
                    if (connected) {
                        // Success lifts the bar on automatic connection. It also drops a leftover
                        // request mark, which would otherwise make the next dropped link look like
                        // one the user had asked for.
                        self->disconnectedDevices_.erase(info->identifier());
                        self->requestedDisconnects_.erase(device->identifier());
                        info->isConnecting = false;
                        self->onConnected(info, device);
                        self->finishConnecting(info, {}, complete);
                        return;
                    }
                    // Closes the half-made connection before the next attempt opens the link anew.
                    // The device was never in connected_, so onDisconnected posts nothing about
                    // it.
                    device->disconnect([](platform::Result<void>) {});
                    self->attemptFailed(info, index, attempts, connected.error(), std::move(complete));
                });
            });
        });
    });
}

void DeviceListImpl::attemptFailed(const std::shared_ptr<DeviceInfo>& info, int index, int attempts,
                                   const platform::Error& error, ConnectCompletion complete) {
    if (TovoError::is(error, TovoErrorCode::notSupported)) {
        // The stored options stay, so the device remains a recent one; without
        // this every advertisement of it would start another doomed attempt.
        disconnectedDevices_.insert(info->identifier());
        failConnecting(info, error, complete);
        return;
    }
    // With 3 attempts, failures at index 0 and 1 lead to another try and index 2 is the last.
    const bool finalAttempt = index == attempts - 1;
    log(std::string("[tovo] [DL] Connecting: finalAttempt ") + (finalAttempt ? "true" : "false") +
        ". error: " + error.message());
    // The accessory has forgotten the pairing, so a retry would fail in the same way until the
    // user removes the device in the system settings. The record is barred at once and the
    // remaining attempts are skipped.
    if (error.code() == peerRemovedPairingCode) {
        disconnectedDevices_.insert(info->identifier());
        failConnecting(info,
                       TovoError::other("Can't establish connection: " + error.description() +
                                        "\n\nTry to forget this device:\nGo to iOS Bluetooth settings, tap on 'i' "
                                        "button of " +
                                        info->deviceName + " and tap \"Forget this device\"")
                           .error(),
                       complete);
        return;
    }
    if (!finalAttempt) {
        // The factory picks the driver by the record's type, so each retry tries the other of the
        // two. Starting from pexorNfcWQ5, three attempts go pexorNfcWQ5, pexorUltraWQ5,
        // pexorNfcWQ5. The record keeps the type that was tried last, which on success is the one
        // that worked.
        if (info->deviceType == DeviceType::pexorNfcWQ5) {
            info->deviceType = DeviceType::pexorUltraWQ5;
        } else if (info->deviceType == DeviceType::pexorUltraWQ5) {
            info->deviceType = DeviceType::pexorNfcWQ5;
        }
        std::weak_ptr<DeviceListImpl> weak = shared_from_this();
        // isConnecting stays set during the pause, so no other connection to this record can start
        // in between.
        mainQueue()->asyncAfter(attemptPause, [weak, info, index, attempts, complete = std::move(complete)]() mutable {
            if (auto self = weak.lock()) {
                self->attempt(info, index + 1, attempts, std::move(complete));
            }
        });
        return;
    }
    log("[tovo] [DL] Too many connecting errors");
    auto ble = std::dynamic_pointer_cast<BleDeviceInfo>(info);
    auto owner = manager();
    // The question is put only when all attempts have failed, the reader is not in direct mode
    // already (an unset mode counts as not), and there is a manager to show the prompt.
    if (ble && ble->deviceType == DeviceType::karvoKT2 && !ble->directMode().value_or(false) && owner) {
        askForDirectMode(*owner, ble, error, std::move(complete));
        return;
    }
    giveUpConnecting(info, error, complete);
}

void DeviceListImpl::askForDirectMode(CarrowinDeviceManager& owner, const std::shared_ptr<BleDeviceInfo>& info,
                                      const platform::Error& error, ConnectCompletion complete) {
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    // The manager is used only during this call. The answer's callback holds the list weakly, so
    // an open prompt does not keep it alive.
    owner.showPrompt(
        info->displayName + " not responding to Smart Mode Query. Is the reader in Direct/Keyboard Mode?",
        std::nullopt, "No", "Direct mode", [weak, info, error, complete = std::move(complete)](bool direct) mutable {
            // The answer may come at once, or from another thread.
            mainQueue()->async([weak, info, error, direct, complete = std::move(complete)]() mutable {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                // A refusal ends like any other failure, with the error of the last attempt.
                if (!direct) {
                    self->giveUpConnecting(info, error, complete);
                    return;
                }
                // Set before connecting, because createDevice hands the record's options to the
                // new device.
                info->options["directMode"] = platform::Value(true);
                // connectOnMain refuses a record that is still marked as connecting. Both steps
                // run in one main-queue block, so no other connection can slip in between them.
                info->isConnecting = false;
                log("[tovo] [DL] Connect in direct mode");
                self->connectOnMain(info, directModeAttempts,
                                    [weak, info, complete = std::move(complete)](platform::Result<void> result) {
                                        // The nested connection has already gone through
                                        // finishConnecting once by now. This second pass repeats
                                        // its steps without harm and hands the result to the
                                        // original caller.
                                        if (auto self = weak.lock()) {
                                            self->finishConnecting(info, std::move(result), complete);
                                        }
                                    });
            });
        });
}

void DeviceListImpl::giveUpConnecting(const std::shared_ptr<DeviceInfo>& info, const platform::Error& error,
                                      const ConnectCompletion& complete) {
    // The stored options stay, so without this bar a recent device would be connected again as
    // soon as it was next seen.
    disconnectedDevices_.insert(info->identifier());
    // A transport error brings its own explanation, which is shown to the user. For other errors
    // the message is general advice that fits the device type.
    if (TovoError::is(error, TovoErrorCode::transportError)) {
        const auto tovoError = TovoError::from(error);
        const std::string message = tovoError ? tovoError->errorDescription() : error.message();
        log("[tovo] [DL] transport: " + message);
        failConnecting(info,
                       TovoError::other("Device " + info->displayName + " not supported: " + message + ".\n" +
                                        std::string(contactSentence))
                           .error(),
                       complete);
        return;
    }
    failConnecting(info, TovoError::otherConnectionError(adviceText(info->displayName, info->deviceType)).error(),
                   complete);
}

// Puts a comma and a line break between the items and "or" before the last. Most types give "Try
// to power OFF/ON X", then "or forget the device in Bluetooth settings"; for karvoKN2 the DIP
// switch hint comes last, and the first two items are joined by the comma.
std::string DeviceListImpl::adviceText(const std::string& displayName, DeviceType type) {
    std::vector<std::string> advice{"Try to power OFF/ON " + displayName, "forget the device in Bluetooth settings"};
    if (type == DeviceType::karvoKN2) {
        advice.emplace_back("check KN2 DIP switches");
    }
    std::string text;
    for (size_t i = 0; i + 1 < advice.size(); ++i) {
        text += (i == 0 ? "" : ",\n") + advice[i];
    }
    return text + "\nor " + advice.back();
}

// The attempts are over without a device: the user hears why, in the
// failure texts, whether the attempt was theirs or an automatic one.
void DeviceListImpl::failConnecting(const std::shared_ptr<DeviceInfo>& info, const platform::Error& error,
                                    const ConnectCompletion& complete) {
    if (auto owner = manager()) {
        // Posted before the caller's completion runs, so observers hear of the failure first.
        owner->postFailure(error, nullptr);
    }
    finishConnecting(info, std::unexpected(error), complete);
}

void DeviceListImpl::finishConnecting(const std::shared_ptr<DeviceInfo>& info, platform::Result<void> result,
                                      const ConnectCompletion& complete) {
    // A failure keeps the device's stored options: they are the user's, and
    // a device of the same name that is connected is another device.
    info->isConnecting = false;
    // The scan rested during the attempts, so no Bluetooth LE device could be seen. Stamping them
    // all with the current time keeps that gap from making them look long gone.
    const double seen = now();
    for (const auto& ble : bles_) {
        ble->lastSeen = seen;
    }
    if (isStarted_) {
        startBleScanning();
    }
    // Comes last: the record is free again and the scan is restored, so the callback may start a
    // new connection straight away.
    if (complete) {
        complete(std::move(result));
    }
}

void DeviceListImpl::onConnected(const std::shared_ptr<DeviceInfo>& info, const std::shared_ptr<Device>& device) {
    // The found entry goes first, whatever happens next. The address is noted only if the record
    // was still listed.
    if (removeFromFoundLists(info)) {
        noteBluetoothAddress(info, device);
    }
    for (const auto& other : connected_) {
        // Device names are kept unique among the devices connected here: the one already in the
        // list stays and the newcomer is turned away.
        if (other->deviceName == device->deviceName) {
            log("[tovo] [DL] !!! adding device which is added: " + device->description());
            // Nothing would hold the refused device, and its link would stay
            // open with nobody left to close it.
            device->disconnect([](platform::Result<void>) {});
            // Its record has left the found list all the same: observers
            // that still showed it would offer a record the list no longer has.
            if (auto owner = manager()) {
                owner->postLostDevices({info});
            }
            return;
        }
    }
    // Added before the notices go out, so an observer that calls connected() in response already
    // finds the device.
    connected_.push_back(device);
    if (auto owner = manager()) {
        // Stored before observers are told, so the saved record is in place when they react.
        owner->saveOptions(device);
        // Observers drop the found record before they list the device.
        owner->postLostDevices({info});
        owner->postConnected(device);
    }
    saveDebugFiles();
    log("[tovo] [DL] Connected: " + info->displayName);
    log("[tovo] ");
}

// Unlike onConnected, this makes no name check, saves no options and posts no notice. The device
// shares connected_ with the real ones, so disconnectAll can pick it too.
bool DeviceListImpl::addVirtualDevice(const std::shared_ptr<Device>& device) {
    carrowin::safeMainSync([&] {
        connected_.push_back(device);
        saveDebugFiles();
    });
    return true;
}


}  // namespace tovo
