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

namespace tovo {

namespace {

using platform::DispatchQueue;

std::shared_ptr<DispatchQueue> mainQueue() { return DispatchQueue::main(); }

double now() { return platform::Clock::current()->wallNow(); }

template <class T>
std::vector<std::shared_ptr<DeviceInfo>> asInfos(const std::vector<std::shared_ptr<T>>& list) {
    return {list.begin(), list.end()};
}

template <class T>
bool containsIdentifier(const std::vector<std::shared_ptr<T>>& list, const DeviceIdentifier& identifier) {
    return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry->identifier() == identifier; });
}

template <class T>
bool eraseFirst(std::vector<std::shared_ptr<T>>& list, const DeviceIdentifier& identifier) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry->identifier() == identifier; });
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

}  // namespace

std::shared_ptr<DeviceListImpl> DeviceListImpl::create() { return create(Configuration{}); }

std::shared_ptr<DeviceListImpl> DeviceListImpl::create(Configuration configuration) {
    std::shared_ptr<DeviceListImpl> list(new DeviceListImpl(std::move(configuration)));
    list->registerNotifications();
    return list;
}

void DeviceListImpl::installAsDefault(Configuration configuration) {
    CarrowinDeviceManager::setDeviceListFactory(
        [configuration]() -> std::shared_ptr<DeviceList> { return create(configuration); });
}

DeviceListImpl::DeviceListImpl(Configuration configuration) : configuration_(std::move(configuration)) {
    if (!configuration_.serialEnumerator) {
        configuration_.serialEnumerator = [](const auto& block) { SerialPort::enumerateRs232devices(block); };
    }
}

DeviceListImpl::~DeviceListImpl() {
    if (bluetoothStateToken_) {
        platform::NotificationCenter::defaultCenter().removeObserver(
            std::static_pointer_cast<platform::NotificationCenter::Observation>(bluetoothStateToken_));
    }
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
    for (const auto& device : connected_) {
        device->disconnect([](platform::Result<void>) {});
    }
}

void DeviceListImpl::registerNotifications() {
    // No system-bus client is linked into the framework, so the system's
    // sleep and wake are not followed: serial ports come and go through the
    // hot-plug watch instead.
    log("[tovo] [DL] sleep/wake: not followed (no system bus client); serial ports follow hot-plug");
}

void DeviceListImpl::setManager(const std::shared_ptr<CarrowinDeviceManager>& manager) {
    carrowin::safeMainSync([&] {
        manager_ = manager;
        hasManager_ = manager != nullptr;
    });
}

std::shared_ptr<CarrowinDeviceManager> DeviceListImpl::manager() const {
    if (hasManager_) {
        return manager_.lock();
    }
    return CarrowinDeviceManager::shared();
}

std::set<DeviceType> DeviceListImpl::allowedDeviceTypes() const {
    auto owner = manager();
    return owner ? owner->allowedDeviceTypes() : std::set<DeviceType>{};
}

// MARK: life cycle

bool DeviceListImpl::isStarted() const {
    return carrowin::safeMainSync([&] { return isStarted_; });
}

void DeviceListImpl::setStarted(bool started) {
    carrowin::safeMainSync([&] { isStarted_ = started; });
}

void DeviceListImpl::clearDisconnectedDevices() {
    carrowin::safeMainSync([&] { disconnectedDevices_.clear(); });
}

bool DeviceListImpl::isDisconnectedDevice(const DeviceIdentifier& identifier) const {
    return carrowin::safeMainSync([&] { return disconnectedDevices_.contains(identifier); });
}

void DeviceListImpl::startScanningAfterDelay() {
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    mainQueue()->async([weak] {
        auto self = weak.lock();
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
    carrowin::safeMainSync([&] {
        if (!isStarted_) {
            return;
        }
        log("[tovo] [DL] STARTING");
        readAvailableSerialPort();
        readConnectedMFiDeviceInfo();
        startDunlinScanning();
        startHotPlugWatch();
        startBleScanning();
    });
}

void DeviceListImpl::stop() {
    carrowin::safeMainSync([&] {
        saveDebugFiles();
        isStarted_ = false;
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
        stopDunlinScanning();
        if (udpReopen_) {
            udpReopen_->cancel();
            udpReopen_.reset();
        }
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
        if (auto owner = manager()) {
            owner->postLostDevices(infos);
        }
        disconnectedDevices_.clear();
    });
    startScanningAfterDelay();
}

std::vector<DeviceList::FoundDevice> DeviceListImpl::foundDevices() const {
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
        if (removeFromFoundLists(info)) {
            if (auto owner = manager()) {
                owner->postLostDevices({info});
            }
        }
    });
}

void DeviceListImpl::disconnectAll(const std::set<DeviceTransportType>& transportTypes) {
    carrowin::safeMainSync([&] {
        stopToReconnectMFiDevices_ = true;
        std::vector<std::shared_ptr<Device>> chosen;
        for (const auto& device : connected_) {
            if (transportTypes.contains(device->transportType())) {
                chosen.push_back(device);
            }
        }
        for (const auto& device : chosen) {
            device->disconnect([](platform::Result<void>) {});
        }
        stopToReconnectMFiDevices_ = false;
    });
}

void DeviceListImpl::onDisconnected(const std::shared_ptr<Device>& device) {
    if (!device) {
        return;
    }
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    mainQueue()->async([weak, device] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        auto it = std::find(self->connected_.begin(), self->connected_.end(), device);
        if (it == self->connected_.end()) {
            return;
        }
        self->connected_.erase(it);
        log("[tovo] [DL] disconnected: " + device->description());
        if (auto owner = self->manager()) {
            owner->notifyObservers(Event::disconnected(device));
        }
        self->saveDebugFiles();
        if (device->identifier().kind() == DeviceIdentifier::Kind::serial) {
            mainQueue()->asyncAfter(serialRereadDelay, [weak] {
                if (auto self = weak.lock()) {
                    self->readAvailableSerialPort();
                }
            });
        } else if (device->identifier().kind() == DeviceIdentifier::Kind::mfi && !self->stopToReconnectMFiDevices_) {
            mainQueue()->asyncAfter(serialRereadDelay, [weak] {
                if (auto self = weak.lock()) {
                    self->readConnectedMFiDeviceInfo();
                }
            });
        }
    });
}

// MARK: recent devices

void DeviceListImpl::connectIfRecent(const std::shared_ptr<DeviceInfo>& info) {
    auto owner = manager();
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
    for (const auto& device : connected_) {
        if (device->deviceName == info->deviceName) {
            log("[tovo] [DL] already connected");
            return;
        }
    }
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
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
    mainQueue()->async([weak, info, attempts, complete = std::move(complete)]() mutable {
        auto self = weak.lock();
        if (!self || !info) {
            if (complete) {
                complete(std::unexpected(TovoError::deviceNotConnected().error()));
            }
            return;
        }
        self->connectOnMain(info, std::max(attempts, 1), std::move(complete));
    });
}

void DeviceListImpl::connectOnMain(const std::shared_ptr<DeviceInfo>& info, int attempts, ConnectCompletion complete) {
    if (info->isConnecting) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceConnecting().error()));
        }
        return;
    }
    info->isConnecting = true;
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
            auto device = DeviceFactory::createDevice(info, *result, owner ? owner->batteryServiceEnabled() : true);
            if (!device) {
                (*result)->disconnect([](platform::Result<void>) {});
                self->finishConnecting(info,
                                       std::unexpected(TovoError::notSupported("Device " + info->displayName +
                                                                               " not supported.\n" +
                                                                               std::string(contactSentence))
                                                           .error()),
                                       complete);
                return;
            }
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
                        self->disconnectedDevices_.erase(info->identifier());
                        info->isConnecting = false;
                        self->onConnected(info, device);
                        self->finishConnecting(info, {}, complete);
                        return;
                    }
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
        finishConnecting(info, std::unexpected(error), complete);
        return;
    }
    const bool finalAttempt = index == attempts - 1;
    log(std::string("[tovo] [DL] Connecting: finalAttempt ") + (finalAttempt ? "true" : "false") +
        ". error: " + error.message());
    if (error.code() == peerRemovedPairingCode) {
        disconnectedDevices_.insert(info->identifier());
        finishConnecting(info,
                         std::unexpected(TovoError::other("Can't establish connection: " + std::string(error.what()) +
                                                          "\n\nTry to forget this device:\nGo to iOS Bluetooth "
                                                          "settings, tap on 'i' button of " +
                                                          info->deviceName + " and tap \"Forget this device\"")
                                             .error()),
                         complete);
        return;
    }
    if (!finalAttempt) {
        if (info->deviceType == DeviceType::pexorNfcWQ5) {
            info->deviceType = DeviceType::pexorUltraWQ5;
        } else if (info->deviceType == DeviceType::pexorUltraWQ5) {
            info->deviceType = DeviceType::pexorNfcWQ5;
        }
        std::weak_ptr<DeviceListImpl> weak = shared_from_this();
        mainQueue()->asyncAfter(attemptPause, [weak, info, index, attempts, complete = std::move(complete)]() mutable {
            if (auto self = weak.lock()) {
                self->attempt(info, index + 1, attempts, std::move(complete));
            }
        });
        return;
    }
    log("[tovo] [DL] Too many connecting errors");
    disconnectedDevices_.insert(info->identifier());
    if (TovoError::is(error, TovoErrorCode::transportError)) {
        const auto tovoError = TovoError::from(error);
        const std::string message = tovoError ? tovoError->errorDescription() : error.message();
        log("[tovo] [DL] transport: " + message);
        finishConnecting(info,
                         std::unexpected(TovoError::other("Device " + info->displayName + " not supported: " +
                                                          message + ".\n" + std::string(contactSentence))
                                             .error()),
                         complete);
        return;
    }
    finishConnecting(info,
                     std::unexpected(TovoError::otherConnectionError(adviceText(info->displayName, info->deviceType)).error()),
                     complete);
}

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

void DeviceListImpl::finishConnecting(const std::shared_ptr<DeviceInfo>& info, platform::Result<void> result,
                                      const ConnectCompletion& complete) {
    // A failure keeps the device's stored options: they are the user's, and
    // a device of the same name that is connected is another device.
    info->isConnecting = false;
    const double seen = now();
    for (const auto& ble : bles_) {
        ble->lastSeen = seen;
    }
    if (isStarted_) {
        startBleScanning();
    }
    if (complete) {
        complete(std::move(result));
    }
}

void DeviceListImpl::onConnected(const std::shared_ptr<DeviceInfo>& info, const std::shared_ptr<Device>& device) {
    connected_.push_back(device);
    removeFromFoundLists(info);
    log("[tovo] [DL] connected: " + device->description());
    if (auto owner = manager()) {
        owner->postConnected(device);
    }
    saveDebugFiles();
}

// MARK: serial ports

std::optional<DeviceType> DeviceListImpl::scannerType(std::string_view name) {
    if (name.starts_with("Pexor-p") || name.starts_with("QZ8_")) {
        return DeviceType::pexorQZ8;
    }
    if (name.starts_with("Pexor-b")) {
        return DeviceType::pexorT79;
    }
    if (name.starts_with("Pexor-a")) {
        return DeviceType::pexorT74;
    }
    if (name.starts_with("Pexor-j")) {
        return DeviceType::pexorT71;
    }
    return std::nullopt;
}

void DeviceListImpl::readAvailableSerialPort() {
    carrowin::safeMainSync([&] {
        auto owner = manager();
        const bool hide = owner ? owner->hideSerialPortDeviceForBtSpp() : true;
        const auto allowed = allowedDeviceTypes();
        std::vector<std::shared_ptr<SerialDeviceInfo>> fresh;
        configuration_.serialEnumerator([&](const std::string& path, const std::string& name) {
            for (const auto& device : connected_) {
                if (device->identifier() == DeviceIdentifier::serial(path)) {
                    return;
                }
                if (hide && path.ends_with(device->name())) {
                    return;
                }
            }
            if (hide) {
                for (const auto& rfcomm : rfcomms_) {
                    if (path.ends_with(rfcomm->displayName)) {
                        return;
                    }
                }
            }
            if (name == "URT1" || name == "URT2" || name == "Bluetooth-Incoming-Port") {
                return;
            }
            auto info = SerialDeviceInfo::create(scannerType(name).value_or(DeviceType::serialPort), path, name,
                                                 std::string(), path);
            if (!allowed.contains(info->deviceType) || containsIdentifier(fresh, info->identifier())) {
                return;
            }
            fresh.push_back(info);
        });

        std::vector<std::shared_ptr<DeviceInfo>> lost;
        std::erase_if(serials_, [&](const auto& entry) {
            if (containsIdentifier(fresh, entry->identifier())) {
                return false;
            }
            lost.push_back(entry);
            return true;
        });
        if (!lost.empty() && owner) {
            owner->postLostDevices(lost);
        }
        std::vector<std::shared_ptr<SerialDeviceInfo>> added;
        for (const auto& info : fresh) {
            if (!containsIdentifier(serials_, info->identifier())) {
                serials_.push_back(info);
                added.push_back(info);
            }
        }
        for (const auto& info : added) {
            if (owner) {
                owner->postFoundDevice(info);
            }
            connectIfRecent(info);
        }
        std::string line = "[tovo] [DL] 2 serials: ";
        for (size_t i = 0; i < serials_.size(); ++i) {
            line += (i ? ", " : "") + serials_[i]->displayName + " (" + serials_[i]->path + ")";
        }
        log(line);
    });
}

void DeviceListImpl::startHotPlugWatch() {
    if (hotPlugFd_ >= 0 || configuration_.hotPlugFolder.empty()) {
        return;
    }
    hotPlugFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (hotPlugFd_ < 0) {
        log("[tovo] [DL] hot-plug: no inotify; serial ports are read at each discovery pass only");
        return;
    }
    if (inotify_add_watch(hotPlugFd_, configuration_.hotPlugFolder.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) {
        log("[tovo] [DL] hot-plug: cannot watch " + configuration_.hotPlugFolder.string());
        ::close(hotPlugFd_);
        hotPlugFd_ = -1;
        return;
    }
    const int fd = hotPlugFd_;
    hotPlugSource_ = platform::ReadSource::create(fd, mainQueue());
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    hotPlugSource_->setEventHandler([weak, fd] {
        std::array<char, 4096> buffer;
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
                self->hotPlugReread_.reset();
                self->readAvailableSerialPort();
            }
        });
        mainQueue()->asyncAfter(hotPlugSettleDelay, self->hotPlugReread_);
    });
    hotPlugSource_->setCancelHandler([fd] { ::close(fd); });
    hotPlugSource_->resume();
}

void DeviceListImpl::stopHotPlugWatch() {
    if (hotPlugReread_) {
        hotPlugReread_->cancel();
        hotPlugReread_.reset();
    }
    if (hotPlugSource_) {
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
        auto stack = configuration_.accessoryStack ? configuration_.accessoryStack : platform::AccessoryStack::current();
        if (!stack) {
            return;
        }
        auto owner = manager();
        const auto allowed = allowedDeviceTypes();
        std::vector<std::shared_ptr<MfiDeviceInfo>> fresh;
        for (const auto& accessory : stack->connectedAccessories()) {
            debugFoundMFiDevices_[accessory.manufacturer + " " + accessory.name + " " + accessory.modelNumber] =
                accessory.debugDescription();
            const auto identifier = DeviceIdentifier::mfi(accessory.connectionId);
            if (std::any_of(connected_.begin(), connected_.end(),
                            [&](const auto& device) { return device->identifier() == identifier; })) {
                continue;
            }
            const auto recognised = MfiRecognition::recognise(accessory);
            auto info = MfiDeviceInfo::create(recognised.deviceType, recognised.deviceName, recognised.displayName,
                                              recognised.serialNumber, int64_t{accessory.connectionId});
            info->additionalInfo = recognised.additionalInfo;
            if (allowed.contains(info->deviceType)) {
                fresh.push_back(info);
            }
        }
        std::vector<std::shared_ptr<DeviceInfo>> lost;
        std::erase_if(mfis_, [&](const auto& entry) {
            if (containsIdentifier(fresh, entry->identifier())) {
                return false;
            }
            lost.push_back(entry);
            return true;
        });
        if (!lost.empty() && owner) {
            owner->postLostDevices(lost);
        }
        for (const auto& info : fresh) {
            if (containsIdentifier(mfis_, info->identifier())) {
                continue;
            }
            mfis_.push_back(info);
            if (owner) {
                owner->postFoundDevice(info);
            }
            connectIfRecent(info);
        }
        std::string line = "[tovo] [DL] mfis: ";
        for (size_t i = 0; i < mfis_.size(); ++i) {
            line += (i ? ", \"" : "\"") + mfis_[i]->displayName + " " + mfis_[i]->serialNumber + "\"";
        }
        log(line);
        saveDebugFiles();
    });
}

// MARK: Wi-Fi modules

bool DeviceListImpl::isDunlinListening() const {
    return carrowin::safeMainSync([&] { return udpSocket_ >= 0; });
}

std::optional<uint16_t> DeviceListImpl::dunlinListeningPort() const {
    return carrowin::safeMainSync([&]() -> std::optional<uint16_t> {
        if (udpSocket_ < 0) {
            return std::nullopt;
        }
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        if (getsockname(udpSocket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return std::nullopt;
        }
        return ntohs(address.sin_port);
    });
}

void DeviceListImpl::startDunlinScanning() {
    carrowin::safeMainSync([&] {
        const auto allowed = allowedDeviceTypes();
        if (!allowed.contains(DeviceType::dunlinN6) && !allowed.contains(DeviceType::vantleN8)) {
            return;
        }
        if (udpSocket_ >= 0) {
            return;
        }
        udpReopen_.reset();
        log("[tovo] [DL] [Dunlin]: +");
        auto lost = asInfos(dunlins_);
        dunlins_.clear();
        if (auto owner = manager()) {
            owner->postLostDevices(lost);
        }
        udpSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
        if (udpSocket_ < 0) {
            log("[tovo] [DL] ERR: failed to create socket");
            return;
        }
        const int fd = udpSocket_;
        udpSource_ = platform::ReadSource::create(fd, mainQueue());
        std::weak_ptr<DeviceListImpl> weak = shared_from_this();
        udpSource_->setEventHandler([weak] {
            if (auto self = weak.lock()) {
                self->onDatagram();
            }
        });
        udpSource_->setCancelHandler([fd] { ::close(fd); });
        udpSource_->resume();
        const int reuse = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
            log("[tovo] [DL] FAILED: setsockopt");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(configuration_.wifiPort);
        if (inet_pton(AF_INET, configuration_.wifiBindAddress.c_str(), &address.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            log("[tovo] [DL] Failed: failed to set address");
            return;
        }
        log("[tovo] [DL] dunlin started");
        udpTimer_ = platform::DispatchWorkItem::create([weak] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->udpTimer_.reset();
            self->stopDunlinScanning();
            self->udpReopen_ = platform::DispatchWorkItem::create([weak] {
                if (auto self = weak.lock()) {
                    self->startDunlinScanning();
                }
            });
            mainQueue()->asyncAfter(listenerReopenDelay, self->udpReopen_);
        });
        mainQueue()->asyncAfter(listenerLifetime, udpTimer_);
    });
}

void DeviceListImpl::stopDunlinScanning() {
    carrowin::safeMainSync([&] {
        if (udpSocket_ < 0) {
            return;
        }
        if (udpTimer_) {
            udpTimer_->cancel();
            udpTimer_.reset();
        }
        if (udpSource_) {
            udpSource_->cancel();
            udpSource_.reset();
        } else {
            ::close(udpSocket_);
        }
        udpSocket_ = -1;
        log("[tovo] [DL] [Dunlin]: -");
    });
}

void DeviceListImpl::onDatagram() {
    if (udpSocket_ < 0) {
        return;
    }
    std::vector<uint8_t> buffer(9162);
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    const ssize_t received = ::recvfrom(udpSocket_, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received < 0 || sender.sin_family != AF_INET) {
        return;
    }
    buffer.resize(static_cast<size_t>(received));
    std::array<char, INET_ADDRSTRLEN> hostText{};
    inet_ntop(AF_INET, &sender.sin_addr, hostText.data(), hostText.size());
    const std::string host = hostText.data();
    const int64_t port = ntohs(sender.sin_port);
    log("[tovo] [DL] host: " + host);
    log("[tovo] [DL] port: " + std::to_string(port));
    const auto packet = DunlinUdpPacket::decode(platform::Data(std::move(buffer)));
    if (!packet) {
        return;
    }
    log("[tovo] [DL] packet.deviceId: " + packet->deviceId);
    // The beacon pads its text fields with zero bytes; a name or version
    // carrying them would show and compare as a different text.
    const auto unpadded = [](std::string text) {
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        return text;
    };
    std::string name = unpadded(packet->deviceId);
    if (name.starts_with("Dunlin") && name.size() > 21) {
        name = name.substr(0, 6) + "-" + name.substr(22);
    }
    std::string version = unpadded(packet->version);
    if (auto at = version.find("Ver "); at != std::string::npos) {
        version = version.substr(at + 4);
        if (auto end = version.find(", "); end != std::string::npos) {
            version.resize(end);
        }
    }
    const std::string label = name + " (" + host + ":" + std::to_string(port) + ")";
    auto info = DunlinDeviceInfo::create(DeviceType::dunlinN6, label, label, std::string(), host, port, version);
    if (!allowedDeviceTypes().contains(info->deviceType) || containsIdentifier(dunlins_, info->identifier())) {
        return;
    }
    dunlins_.push_back(info);
    if (auto owner = manager()) {
        owner->postFoundDevice(info);
    }
    connectIfRecent(info);
}

// MARK: Bluetooth LE

bool DeviceListImpl::isScanningForBle() const {
    return carrowin::safeMainSync([&] { return isScanningForBle_; });
}

void DeviceListImpl::startBleScanning() {
    carrowin::safeMainSync([&] {
        if (!isStarted_) {
            return;
        }
        if (!bluetoothStateToken_) {
            std::weak_ptr<DeviceListImpl> weak = shared_from_this();
            bluetoothStateToken_ = platform::NotificationCenter::defaultCenter().addObserver(
                std::string(kx::Central::CentralStateChange), nullptr, mainQueue(),
                [weak](const platform::Notification& notification) {
                    auto found = notification.userInfo.find("state");
                    if (found == notification.userInfo.end()) {
                        return;
                    }
                    const auto* state = std::any_cast<platform::BleManagerState>(&found->second);
                    auto self = weak.lock();
                    if (state && self) {
                        self->onBluetoothState(*state);
                    }
                });
        }
        log("[tovo] [DL] STARTING");
        isScanningForBle_ = true;
        scanForBles(scanningTimeout);
    });
}

void DeviceListImpl::stopBleScanning() {
    carrowin::safeMainSync([&] {
        if (!isScanningForBle_) {
            return;
        }
        log("[tovo] [DL] STOP");
        isScanningForBle_ = false;
        ++bleScanGeneration_;
        auto central = kx::Central::sharedInstance();
        if (central->isScanning()) {
            central->stopScan();
        }
    });
}

void DeviceListImpl::scanForBles(double timeout) {
    const uint64_t generation = ++bleScanGeneration_;
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    platform::Value::Dictionary options{{std::string(platform::BleScanOption::allowDuplicates), platform::Value(true)}};
    kx::Central::sharedInstance()->scanForPeripherals(
        std::nullopt, options, timeout, [weak, generation](kx::PeripheralScanResult result) {
            mainQueue()->async([weak, generation, result = std::move(result)] {
                auto self = weak.lock();
                if (!self || generation != self->bleScanGeneration_) {
                    return;
                }
                if (result.kind == kx::PeripheralScanResult::Kind::scanResult && result.peripheral &&
                    result.peripheral->peripheralProxy()) {
                    self->onAdvertisement(result.peripheral->peripheralProxy()->cbPeripheral(),
                                          result.advertisementData, result.RSSI);
                } else if (result.kind == kx::PeripheralScanResult::Kind::scanStopped) {
                    self->onBleScanStopped();
                }
            });
        });
}

void DeviceListImpl::onAdvertisement(const std::shared_ptr<platform::BlePeripheral>& peripheral,
                                     const platform::Value::Dictionary& advertisement, std::optional<int> rssi) {
    if (!peripheral) {
        return;
    }
    const auto identifier = DeviceIdentifier::ble(peripheral->identifier().fullString());
    auto owner = manager();
    for (const auto& info : bles_) {
        if (info->identifier() != identifier) {
            continue;
        }
        info->lastSeen = now();
        if (rssi && (!info->rssi() || std::abs(*info->rssi() - *rssi) > rssiThreshold)) {
            info->setRssi(*rssi);
            if (owner) {
                owner->postUpdateDevice(info);
            }
        }
        return;
    }
    const auto recognised = BleRecognition::recognise(peripheral->identifier(), peripheral->name(),
                                                      BleRecognition::Advertisement::from(advertisement));
    auto info = BleDeviceInfo::create(peripheral, recognised.deviceType, recognised.deviceName, recognised.displayName,
                                      recognised.serialNumber,
                                      rssi ? std::optional<int64_t>(*rssi) : std::nullopt);
    info->lastSeen = now();
    if (!allowedDeviceTypes().contains(info->deviceType)) {
        return;
    }
    bles_.push_back(info);
    if (owner) {
        owner->postFoundDevice(info);
    }
    connectIfRecent(info);
}

void DeviceListImpl::onBleScanStopped() {
    const double limit = now() - obsoleteTimeout;
    std::vector<std::shared_ptr<DeviceInfo>> lost;
    std::erase_if(bles_, [&](const auto& info) {
        if (info->lastSeen >= limit || info->isConnecting) {
            return false;
        }
        lost.push_back(info);
        return true;
    });
    if (!lost.empty()) {
        if (auto owner = manager()) {
            owner->postLostDevices(lost);
        }
    }
    saveDebugFiles();
    if (!isScanningForBle_ || !isStarted_) {
        return;
    }
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    const uint64_t generation = bleScanGeneration_;
    mainQueue()->asyncAfter(scanningDelay, [weak, generation] {
        auto self = weak.lock();
        if (self && generation == self->bleScanGeneration_ && self->isScanningForBle_ && self->isStarted_) {
            self->scanForBles(scanningTimeout);
        }
    });
}

void DeviceListImpl::onBluetoothState(platform::BleManagerState state) {
    log("[tovo] [DL] BT state: " + std::to_string(static_cast<int>(state)));
    auto owner = manager();
    if (owner) {
        owner->postBluetoothState(state);
    }
    if (state == platform::BleManagerState::poweredOn) {
        if (isStarted_) {
            startBleScanning();
        }
        return;
    }
    // The records go with the radio: observers must hear that they did.
    auto lost = asInfos(bles_);
    bles_.clear();
    if (!lost.empty() && owner) {
        owner->postLostDevices(lost);
    }
}

// MARK: diagnostics

void DeviceListImpl::saveDebugFiles() {
    auto owner = manager();
    auto logger = owner ? owner->logger() : nullptr;
    if (!logger) {
        return;
    }
    const auto folder = logger->folderURL();
    std::string mfiText;
    for (const auto& [key, text] : debugFoundMFiDevices_) {
        mfiText += (mfiText.empty() ? "" : "\n\n") + text;
    }
    std::ofstream(folder / "last_found_mfi_devices.txt", std::ios::binary) << mfiText;
    std::string connectedText;
    for (size_t i = 0; i < connected_.size(); ++i) {
        connectedText += (i ? "\n" : "") + connected_[i]->description();
    }
    std::ofstream(folder / "connected_devices.txt", std::ios::binary) << connectedText;
}

}  // namespace tovo
