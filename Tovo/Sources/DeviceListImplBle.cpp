/*
 * Keeps the records of Bluetooth LE devices in step with what the radio and the shared central
 * report. Scanning runs in periods: a start sets the wish to scan, a period hands over
 * advertisements that refresh a record in bles_ or add one, and its normal end schedules the next
 * period after a delay. Notifications about the radio state, disconnects and lost peripherals work
 * on the same lists through the main queue, so no lock is taken here. A generation counter tells
 * the current chain of periods from one that a stop or a newer start has replaced. The manager
 * hears of changes as found, updated or lost devices.
 */
#include "Tovo/Sources/DeviceListImpl.hpp"

#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Kx/Bluetooth/PeripheralProxy.hpp"
#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/CarrowinFoundation/LogDescriptions.hpp"
#include "Kx/CarrowinFoundation/NotificationObserver.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/BleStack/BleCentralManager.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceListSupport.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Discovery/BleDeviceInformation.hpp"
#include "Tovo/Sources/Discovery/BleRecognition.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <fstream>

namespace tovo {

using namespace devicelist;

namespace {

// The platform's codes for a link that timed out or that the peripheral
// closed: to the user the device was switched off.
constexpr int64_t connectionTimeoutCode = 6;
constexpr int64_t peripheralDisconnectedCode = 7;

// The UUID is parsed on the first call and kept from then on. The parse result is dereferenced
// unchecked, so the literal must stay a well-formed UUID.
const platform::BleUuid& zentriService() {
    static const platform::BleUuid value = *platform::BleUuid::fromString("175f8f23-a570-49bd-9627-815a6a27de2a");
    return value;
}

// Text for the log only. The switch has no default, so a value outside the named states drops out
// of it and is shown as its number.
std::string stateText(platform::BleManagerState state) {
    switch (state) {
    case platform::BleManagerState::unknown:
        return "unknown";
    case platform::BleManagerState::resetting:
        return "resetting";
    case platform::BleManagerState::unsupported:
        return "unsupported";
    case platform::BleManagerState::unauthorized:
        return "unauthorized";
    case platform::BleManagerState::poweredOff:
        return "poweredOff";
    case platform::BleManagerState::poweredOn:
        return "poweredOn";
    }
    return std::to_string(static_cast<int>(state));
}

// Notification values are type-erased, so each is tried as a UUID and then as an error. Any other
// type shows as "?", which still leaves its key visible in the log.
std::string userInfoText(const platform::UserInfo& userInfo) {
    std::string text = "[";
    for (const auto& [key, value] : userInfo) {
        // The text already holds the opening bracket, so a size above 1 means an entry came before
        // and a comma is due.
        text += (text.size() > 1 ? ", " : "") + key + ": ";
        if (const auto* uuid = std::any_cast<platform::BleUuid>(&value)) {
            text += uuid->fullString();
        } else if (const auto* error = std::any_cast<platform::Error>(&value)) {
            text += error->localizedDescription();
        } else {
            text += "?";
        }
    }
    return text + "]";
}

// The name in the advertisement wins over the one the peripheral object carries. A local name that
// is present but empty still wins, so a caller that needs real text has to test for an empty
// string as well as for no name.
std::optional<std::string> advertisedName(const BleRecognition::Advertisement& advertisement,
                                          const platform::BlePeripheral& peripheral) {
    return advertisement.localName ? advertisement.localName : peripheral.name();
}

std::string peripheralText(const platform::BlePeripheral& peripheral, const platform::Value::Dictionary& advertisement) {
    return peripheral.description() + "\n\tADV DATA: " + carrowin::inlineDescription(platform::Value(advertisement));
}

// Runs the recognition and turns its result into a record. A missing signal strength stays missing
// rather than becoming 0, so that the first real reading is taken over whatever its value.
std::shared_ptr<BleDeviceInfo> makeInfo(const std::shared_ptr<platform::BlePeripheral>& peripheral,
                                        const platform::Value::Dictionary& advertisement, std::optional<int> rssi) {
    const auto recognised = BleRecognition::recognise(peripheral->identifier(), peripheral->name(),
                                                      BleRecognition::Advertisement::from(advertisement));
    return BleDeviceInfo::create(peripheral, recognised.deviceType, recognised.deviceName, recognised.displayName,
                                 recognised.serialNumber, rssi ? std::optional<int64_t>(*rssi) : std::nullopt);
}

}  // namespace

// MARK: observers

void DeviceListImpl::registerBleNotifications() {
    log("[tovo] [DL] BT state: " + stateText(kx::Central::sharedInstance()->state()));
    bleObservers_ = std::make_shared<carrowin::NotificationObserver>();
    // The handlers are registered through an object the list itself owns. A weak pointer keeps the
    // registration from extending the life of the list, and each handler does nothing once the
    // list is gone.
    std::weak_ptr<DeviceListImpl> weak = weak_from_this();
    // Any sender: the shared central may be replaced, and the list must
    // follow whichever central is current.
    bleObservers_->add(std::string(kx::Central::CentralStateChange), nullptr, mainQueue(),
                       [weak](const platform::Notification& notification) {
                           auto found = notification.userInfo.find("state");
                           if (found == notification.userInfo.end()) {
                               return;
                           }
                           // The pointer form of any_cast gives null for another type instead of
                           // throwing, so a notification with an unexpected payload is dropped.
                           const auto* state = std::any_cast<platform::BleManagerState>(&found->second);
                           auto self = weak.lock();
                           if (state && self) {
                               self->onBluetoothState(*state);
                           }
                       });
    bleObservers_->add(std::string(kx::Central::CentralDidDisconnectPeripheral), nullptr, mainQueue(),
                       [weak](const platform::Notification& notification) {
                           auto self = weak.lock();
                           if (!self) {
                               return;
                           }
                           log("[tovo] [DL] CentralDidDisconnectPeripheral: " + userInfoText(notification.userInfo));
                           auto uuid = notification.userInfo.find("uuid");
                           if (uuid == notification.userInfo.end()) {
                               return;
                           }
                           const auto* identifier = std::any_cast<platform::BleUuid>(&uuid->second);
                           if (!identifier) {
                               return;
                           }
                           // The error is optional: if it is absent or of another type, the
                           // disconnect is still handled, just without a cause.
                           std::optional<platform::Error> error;
                           if (auto entry = notification.userInfo.find("error"); entry != notification.userInfo.end()) {
                               if (const auto* value = std::any_cast<platform::Error>(&entry->second)) {
                                   error = *value;
                               }
                           }
                           self->onPeripheralDisconnected(*identifier, error);
                       });
    bleObservers_->add(std::string(kx::Central::CentralDidLosePeripheral), nullptr, mainQueue(),
                       [weak](const platform::Notification& notification) {
                           auto self = weak.lock();
                           auto uuid = notification.userInfo.find("uuid");
                           if (!self || uuid == notification.userInfo.end()) {
                               return;
                           }
                           if (const auto* identifier = std::any_cast<platform::BleUuid>(&uuid->second)) {
                               self->onPeripheralLost(*identifier);
                           }
                       });
}

// The manager is told of the new state before anything is started or torn down, so observers know
// the cause by the time lost devices are posted. Only poweredOn starts scanning; each other state,
// unknown and resetting included, empties the list.
void DeviceListImpl::onBluetoothState(platform::BleManagerState state) {
    log("[tovo] [DL] BT state changed: " + stateText(state));

    auto owner = manager();
    if (owner) {
        owner->postBluetoothState(state);
    }
    if (state == platform::BleManagerState::poweredOn) {
        startBleScanning();
        return;
    }
    disconnectAll({DeviceTransportType::ble}, false);
    // The records go with the radio: observers must hear that they did, or
    // they keep showing devices that can no longer be reached.
    auto lost = asInfos(bles_);
    // The copy in lost was taken first because the records are gone after this. Clearing before
    // posting means that whoever looks at bles_ on hearing of the loss no longer finds them.
    // Records with a running connection attempt go too, unlike in removeObsoleteBle and
    // onPeripheralLost.
    bles_.clear();
    if (!lost.empty() && owner) {
        owner->postLostDevices(lost);
    }
}

// Looks for the device among the connected ones, then those being connected, then the merely
// listed ones, and acts on the first match only. Codes 6 and 7 are replaced by the "turned off"
// error; another code, or no error at all, passes through unchanged.
void DeviceListImpl::onPeripheralDisconnected(const platform::BleUuid& uuid,
                                              const std::optional<platform::Error>& reported) {
    std::optional<platform::Error> error = reported;
    if (reported && (reported->code() == connectionTimeoutCode || reported->code() == peripheralDisconnectedCode)) {
        error = TovoError::deviceWasTurnedOff().error();
    }
    const auto identifier = DeviceIdentifier::ble(uuid.fullString());
    const auto matches = [&](const auto& entry) { return entry->identifier() == identifier; };
    if (auto found = std::find_if(connected_.begin(), connected_.end(), matches); found != connected_.end()) {
        // A copy of the pointer, so that the device stays valid even if disconnecting it changes
        // connected_ and with it the iterator.
        auto device = *found;
        // An error set earlier is nearer to the cause than the broken link that followed, so it is
        // kept.
        if (!device->lastError()) {
            device->setLastError(error);
        }
        device->disconnect([](platform::Result<void>) {});
        return;
    }
    // A running attempt only gets the error stored for it; nothing is posted and the list stays as
    // it is.
    if (auto found = std::find_if(connecting_.begin(), connecting_.end(), matches); found != connecting_.end()) {
        (*found)->setLastError(error);
        return;
    }
    // Clearing isConnecting makes the record subject to the age rule again; while the flag is set,
    // removeObsoleteBle passes over it.
    if (auto found = std::find_if(bles_.begin(), bles_.end(), matches); found != bles_.end()) {
        (*found)->isConnecting = false;
        if (auto owner = manager()) {
            owner->postUpdateDevice(*found);
        }
    }
}

// The stack says the device is gone: the record goes now, not once the age
// rule next runs; a record whose connection attempt runs stays, as there.
void DeviceListImpl::onPeripheralLost(const platform::BleUuid& uuid) {
    const auto identifier = DeviceIdentifier::ble(uuid.fullString());
    auto found = std::find_if(bles_.begin(), bles_.end(), [&](const auto& info) { return info->identifier() == identifier; });
    if (found == bles_.end() || (*found)->isConnecting) {
        return;
    }
    // Taken before the erase, which invalidates the iterator and may drop the list's last
    // reference to the record.
    std::shared_ptr<DeviceInfo> lost = *found;
    bles_.erase(found);
    log("[tovo] [DL] LOST: " + lost->displayName);
    if (auto owner = manager()) {
        owner->postLostDevices({lost});
    }
}

// MARK: scanning

bool DeviceListImpl::isScanningForBle() const {
    // The flag is written on the main queue, so it is read there too, whatever thread asks.
    return carrowin::safeMainSync([&] { return isScanningForBle_; });
}

// Before the list is started this does nothing. The flag has to be set ahead of scanForBles, which
// returns at once while it is false.
void DeviceListImpl::startBleScanning() {
    carrowin::safeMainSync([&] {
        if (!isStarted_) {
            return;
        }
        log("[tovo] [DL] STARTING");
        isScanningForBle_ = true;
        scanForBles(scanningTimeout);
    });
}

void DeviceListImpl::stopBleScanning() {
    carrowin::safeMainSync([&] {
        log("[tovo] [DL] STOP");
        isScanningForBle_ = false;
        // Raised before the scan is stopped: the scan's own "stopped" result and a restart still
        // waiting for its delay then carry an old number and are ignored. Otherwise either of them
        // could bring scanning back after the stop.
        ++bleScanGeneration_;
        auto central = kx::Central::sharedInstance();
        if (central->isScanning()) {
            central->stopScan();
        }
    });
}

// Begins a new chain of periods. The number is raised only when no scan is running, so a repeated
// start leaves the running chain alone. If chain 4 is waiting between two periods, a start makes
// it 5, and the restart that still holds 4 finds a mismatch and does nothing.
void DeviceListImpl::scanForBles(double timeout) {
    if (!isStarted_ || !isScanningForBle_ || kx::Central::sharedInstance()->isScanning()) {
        return;
    }
    startBleScanPeriod(timeout, ++bleScanGeneration_);
}

// Repeats the checks of scanForBles because the delayed restart enters here directly, and by then
// the list may have been stopped or another scan may be running.
void DeviceListImpl::startBleScanPeriod(double timeout, uint64_t generation) {
    auto central = kx::Central::sharedInstance();
    if (!isStarted_ || !isScanningForBle_ || central->isScanning()) {
        return;
    }
    log("[tovo] [DL] STARTED");
    removeObsoleteBle();
    // Stays without a value unless the manager asks for the fast scan; only then is the scan
    // narrowed to the known services.
    std::optional<kx::CBUUIDConvertibles> services;
    if (auto owner = manager(); owner && owner->fastBleScanForKnownServiceUUID()) {
        services = kx::CBUUIDConvertibles(BleDeviceInfo::knownServiceUUIDs().begin(),
                                          BleDeviceInfo::knownServiceUUIDs().end());
    }
    // Repeated advertisements of the same peripheral are needed: they refresh lastSeen and the
    // signal strength. With one report per device, a device still in range would look old and be
    // removed by the age rule.
    platform::Value::Dictionary options{{std::string(platform::BleScanOption::allowDuplicates), platform::Value(true)}};
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    // Results arrive on the main queue; a period that a stop or a newer
    // period replaced hands nothing on.
    central->scanForPeripherals(
        services, options, timeout, [weak, generation, timeout](kx::PeripheralScanResult result) {
            auto self = weak.lock();
            if (!self || generation != self->bleScanGeneration_) {
                return;
            }
            if (result.kind == kx::PeripheralScanResult::Kind::scanResult && result.peripheral) {
                if (!self->isStarted_ || !self->isScanningForBle_) {
                    return;
                }
                // True means the advertisement is dealt with, which includes one that has to be
                // ignored. Only an identifier not yet in bles_ goes on to the second call.
                if (!self->onScanForBlesFoundKnown(result.peripheral, result.advertisementData, result.RSSI)) {
                    self->onScanForBlesFoundNew(result.peripheral, result.advertisementData, result.RSSI);
                }
            } else if (result.kind == kx::PeripheralScanResult::Kind::scanStopped) {
                if (result.error) {
                    // The radio cannot scan now (off, unsupported, not
                    // allowed): every further period would end at once, twice
                    // a second for as long as it stays so. The powered-on
                    // state starts scanning again.
                    self->saveDebugFiles();
                    log("[tovo] [DL] STOPPED");
                    return;
                }
                self->onBleScanStopped(timeout, generation);
            }
        });
}

// Ends one period and books the next. The restart keeps the number of its chain: with generation 5
// the next period runs as 5 too, until a stop or a fresh start raises the counter.
void DeviceListImpl::onBleScanStopped(double timeout, uint64_t generation) {
    saveDebugFiles();
    log("[tovo] [DL] STOPPED");
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    mainQueue()->asyncAfter(scanningDelay, [weak, generation, timeout] {
        auto self = weak.lock();
        if (self && generation == self->bleScanGeneration_) {
            self->startBleScanPeriod(timeout, generation);
        }
    });
}

// Refreshes the record of a listed device and returns false only if there is none. An
// advertisement without a platform peripheral also gives true, so that the caller does not try to
// add it as a new device.
bool DeviceListImpl::onScanForBlesFoundKnown(const std::shared_ptr<kx::Peripheral>& peripheral,
                                             const platform::Value::Dictionary& advertisement,
                                             std::optional<int> rssi) {
    auto cbPeripheral = peripheral->peripheralProxy() ? peripheral->peripheralProxy()->cbPeripheral() : nullptr;
    if (!cbPeripheral) {
        return true;
    }
    const auto identifier = DeviceIdentifier::ble(cbPeripheral->identifier().fullString());
    auto found = std::find_if(bles_.begin(), bles_.end(), [&](const auto& info) { return info->identifier() == identifier; });
    if (found == bles_.end()) {
        return false;
    }
    const auto index = static_cast<size_t>(found - bles_.begin());
    const bool changed = updateBleInfo(index, cbPeripheral, advertisement);
    // Read again by index after the update, because updateBleInfo may have put another object in
    // this place.
    auto info = bles_[index];
    const auto parsed = BleRecognition::Advertisement::from(advertisement);
    const auto name = advertisedName(parsed, *cbPeripheral);
    // Judged only from a packet that carries a service list. One without it says nothing about the
    // transport, so an earlier entry stays as it is.
    if (name && name->starts_with("KN2-") && advertisement.find(std::string(platform::BleAdvertisementKey::serviceUuids)) != advertisement.end()) {
        info->additionalInfo["transport"] = parsed.advertises(zentriService()) ? "Zentri" : "TWN4";
    }
    bool report = changed;
    // The first reading is taken as it comes. Later ones are compared with the stored value, not
    // with the previous packet, so a slow drift still counts. If the threshold were 5 and -60 were
    // stored, -65 would change nothing, while -66 would be stored and reported.
    if (rssi && (!info->rssi() || std::abs(*info->rssi() - *rssi) > rssiThreshold)) {
        info->setRssi(*rssi);
        report = true;
    }
    if (report) {
        if (auto owner = manager()) {
            owner->postUpdateDevice(info);
        }
    }
    connectIfRecent(info);
    return true;
}

// Marks the record as seen and improves what is known of it; true means that observers should be
// told. Two kinds of record can change: one of unknown type, which is recognised afresh, and a
// Pexor T71 model, whose name may arrive later than the device itself.
bool DeviceListImpl::updateBleInfo(size_t index, const std::shared_ptr<platform::BlePeripheral>& peripheral,
                                   const platform::Value::Dictionary& advertisement) {
    auto info = bles_[index];
    // Done ahead of the early returns, so that a device whose data did not change is still kept
    // from the age rule.
    info->lastSeen = now();
    info->setPeripheral(peripheral);
    if (info->deviceType == DeviceType::unknown) {
        auto replacement = makeInfo(peripheral, advertisement, std::nullopt);
        // A type that is not allowed does not replace the record: the unknown entry stays listed.
        if (!allowedDeviceTypes().contains(replacement->deviceType)) {
            return false;
        }
        // The record is exchanged for a new object rather than edited. The replacement has no
        // signal strength yet, so onScanForBlesFoundKnown stores the one from this packet.
        bles_[index] = replacement;
        log("[tovo] [DL] UPDATED from unknown: " + replacement->description() +
            "\nWith PERIPHERAL: " + peripheralText(*peripheral, advertisement));
        return true;
    }
    const auto& t71 = pexorT71Models();
    if (std::find(t71.begin(), t71.end(), info->deviceType) == t71.end()) {
        return false;
    }
    const auto name = advertisedName(BleRecognition::Advertisement::from(advertisement), *peripheral);
    // A name adds nothing when it is missing, empty or already stored, and a record whose name
    // starts with "Pexor" keeps it.
    if (!name || name->empty() || *name == info->deviceName || info->deviceName.starts_with("Pexor")) {
        return false;
    }
    const DeviceType type = BleRecognition::pexorT71DeviceType(*name);
    // The serial number is what follows the first prefix that matches: with a prefix "AB-", the
    // name "AB-123" gives "123". If one prefix begins with another, the longer has to come first
    // in the list. Without a match the serial stays empty.
    std::string serial;
    for (const auto prefix : BleRecognition::pexorT71NamePrefixes()) {
        if (name->starts_with(prefix)) {
            serial = name->substr(prefix.size());
            break;
        }
    }
    if (serial == info->serialNumber && type == info->deviceType) {
        return false;
    }
    info->deviceName = *name;
    info->deviceType = type;
    info->serialNumber = serial;
    info->displayName = std::string(description(type)) + " (" + serial + ")";
    log("[tovo] [DL] UPDATED with new name: " + info->description() +
        "\nWith PERIPHERAL: " + peripheralText(*peripheral, advertisement));
    return true;
}

// Adds a device that bles_ does not hold yet. The manager hears of it before a connection is
// tried, so that observers know the device by the time news of a connection can arrive.
void DeviceListImpl::onScanForBlesFoundNew(const std::shared_ptr<kx::Peripheral>& peripheral,
                                           const platform::Value::Dictionary& advertisement,
                                           std::optional<int> rssi) {
    auto cbPeripheral = peripheral->peripheralProxy() ? peripheral->peripheralProxy()->cbPeripheral() : nullptr;
    if (!cbPeripheral) {
        return;
    }
    const auto identifier = DeviceIdentifier::ble(cbPeripheral->identifier().fullString());
    // A connected device may go on advertising without having a record in bles_; without this
    // check it would be listed a second time.
    if (containsIdentifier(connected_, identifier)) {
        log("[tovo] [DL] already connected");
        return;
    }
    auto info = makeInfo(cbPeripheral, advertisement, rssi);
    if (!allowedDeviceTypes().contains(info->deviceType)) {
        return;
    }
    bles_.push_back(info);
    if (auto owner = manager()) {
        owner->postFoundDevice(info);
    }
    log("[tovo] [DL] FOUND: " + info->description() + "\n\tPERIPHERAL: " + peripheralText(*cbPeripheral, advertisement));
    if (info->deviceType != DeviceType::unknown) {
        connectIfRecent(info);
    } else {
        // An unknown device is not offered for automatic connection; it is asked for its own name
        // instead.
        identifyUnknownBle(info, peripheral);
    }
    removeObsoleteBle();
}

// Asks the device itself for its information to get a better display name. Both captures are weak:
// a slow read keeps neither the list nor the record alive, and its answer is dropped if either has
// gone.
void DeviceListImpl::identifyUnknownBle(const std::shared_ptr<BleDeviceInfo>& info,
                                        const std::shared_ptr<kx::Peripheral>& peripheral) {
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    std::weak_ptr<BleDeviceInfo> weakInfo = info;
    BleDeviceInformation::read(peripheral, [weak, weakInfo](platform::Result<BleDeviceInformation::Entries> entries) {
        // The answer is handed to the main queue, where bles_ is used.
        mainQueue()->async([weak, weakInfo, entries = std::move(entries)] {
            auto self = weak.lock();
            if (!self || !entries) {
                return;
            }
            log("[tovo] [DL] deviceInformation: " + carrowin::inlineDescription(*entries));
            const auto name = BleDeviceInformation::name(*entries);
            auto info = weakInfo.lock();
            // The record is looked up by pointer, not by identifier. If it was removed or replaced
            // while the read ran, the name no longer belongs to a listed object and is not
            // applied.
            if (!name || !info || std::find(self->bles_.begin(), self->bles_.end(), info) == self->bles_.end()) {
                return;
            }
            // Only the shown name changes. The type stays unknown, so a later advertisement can
            // still lead to a full recognition in updateBleInfo.
            info->displayName = *name;
            if (auto owner = self->manager()) {
                owner->postUpdateDevice(info);
            }
        });
    });
}

void DeviceListImpl::removeObsoleteBle() {
    // The oldest lastSeen that may stay. If it is now 100 and the time-out were 30, the limit is
    // 70: a record last seen at exactly 70 stays, one from 69 goes.
    const double limit = now() - obsoleteTimeout;
    std::vector<std::shared_ptr<DeviceInfo>> lost;
    std::string names;
    std::erase_if(bles_, [&](const auto& info) {
        if (info->lastSeen >= limit || info->isConnecting) {
            return false;
        }
        // Must come before the push_back: an empty lost marks the first name, which takes no
        // comma.
        names += (lost.empty() ? "" : ", ") + info->displayName;
        lost.push_back(info);
        return true;
    });
    if (lost.empty()) {
        return;
    }
    log("[tovo] [DL] LOST(old): " + names);
    if (auto owner = manager()) {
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
    try {
        kx::Central::sharedInstance()->saveDebugFoundBleDevices(folder / "last_found_ble_devices.txt");
    } catch (const platform::Error&) {
        // A diagnostic file that cannot be written is no reason to stop.
    }
    std::string mfiText;
    for (const auto& [key, text] : debugFoundMFiDevices_) {
        mfiText += (mfiText.empty() ? "" : "\n\n") + text;
    }
    // The temporary stream is flushed and closed at the end of the statement. A file that cannot
    // be opened raises no exception here, so it needs no try block.
    std::ofstream(folder / "last_found_mfi_devices.txt", std::ios::binary) << mfiText;
    std::string connectedText;
    for (size_t i = 0; i < connected_.size(); ++i) {
        connectedText += (i ? "\n" : "") + connected_[i]->description();
    }
    std::ofstream(folder / "connected_devices.txt", std::ios::binary) << connectedText;
}

}  // namespace tovo
