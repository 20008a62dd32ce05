/*
 * Carries out the manager's calls on a given device and keeps some of its settings. Device
 * operations share one pattern: a missing device is answered at once with an error, otherwise the
 * device's result is translated by completeWith into the caller's completion. Virtual devices are
 * built from records that cannot open a link, then listed and announced like connected ones. The
 * account is split between two stores, the email in user defaults and the password in the
 * keychain, with older passwords moved over on reading.
 */
#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include "Platform/BleStack/BleUuid.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Scans/NDEFMessage.hpp"
#include "Tovo/Sources/Scans/NDEFRecord.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/UnacceptedAnswer.hpp"

#include <cmath>
#include <limits>

namespace tovo {

namespace {

constexpr std::string_view olmUserAccountEmailKey = "Tovo.olmUserAccountEmail";

// A plain device whose type the caller chooses.
class PlainDevice final : public Device {
public:
    PlainDevice(std::string deviceName, std::shared_ptr<Transport> transport, DeviceType type)
        : Device(std::move(deviceName), std::nullopt, std::move(transport)) {
        setDeviceType(type);
    }
};

constexpr std::string_view virtualSerialNumber = "12345";

// A found record of a device that has no hardware behind it: nothing to open.
template <class Record>
class Unlinked final : public Record {
public:
    using Record::Record;
    using Record::makeTransport;
    void makeTransport(DeviceInfo::TransportCompletion complete) override {
        // Completes before returning, so a caller waiting for a transport gets its failure
        // immediately instead of waiting forever.
        complete(std::unexpected(TovoError::notSupported("A virtual device has no link").error()));
    }
};

// Name and serial number are the same for two virtual devices of one type, so the random UUID is
// what gives each record its own identifier.
class BleRecord : public DeviceInfo {
public:
    BleRecord(DeviceType type, const std::string& name)
        : DeviceInfo(DeviceIdentifier::ble(platform::BleUuid::random().fullString()), type, name, name,
                     std::string(virtualSerialNumber)) {}
};

// The drivers of a Bluetooth serial-profile device and of a Wi-Fi module are
// built from a record of their own link's kind; the name stands in for the
// address, so that the device is named and keeps its options like every other
// virtual device.
std::shared_ptr<DeviceInfo> virtualRecord(DeviceType type, const std::string& name) {
    switch (type) {
    case DeviceType::bluetoothRfcomm:
        return std::make_shared<Unlinked<BtRfcommDeviceInfo>>(type, name, name, std::string(virtualSerialNumber),
                                                              name);
    case DeviceType::dunlinN6:
    case DeviceType::vantleN8:
        return std::make_shared<Unlinked<DunlinDeviceInfo>>(type, name, name, std::string(virtualSerialNumber), name,
                                                            int64_t{0}, std::string());
    default:
        return std::make_shared<Unlinked<BleRecord>>(type, name);
    }
}

platform::Error noTransport() { return TovoError::deviceNotConnected(); }

}  // namespace

// An empty completion is allowed and means the caller does not want the outcome. Success is
// reported as an empty optional, failure as the error.
void CarrowinDeviceManager::completeWith(const ErrorCompletion& complete, const platform::Result<void>& result) {
    if (!complete) {
        return;
    }
    complete(result ? std::nullopt : std::optional<platform::Error>(result.error()));
}

void CarrowinDeviceManager::completeWith(const ScanCompletion& complete,
                                         const platform::Result<std::shared_ptr<Scan>>& result) {
    if (!complete) {
        return;
    }
    if (result) {
        complete(*result, std::nullopt);
    } else {
        complete(nullptr, result.error());
    }
}

// Returns true when the device is null, in which case the completion has already been called and
// the caller must return: going on would dereference null and could complete twice. With a device
// it returns false and leaves the completion untouched.
bool CarrowinDeviceManager::completedWithoutDevice(const std::shared_ptr<Device>& device,
                                                   const ErrorCompletion& complete) {
    if (!device) {
        completeWith(complete, platform::Result<void>(std::unexpected(noTransport())));
    }
    return !device;
}

bool CarrowinDeviceManager::completedWithoutDevice(const std::shared_ptr<Device>& device,
                                                   const ScanCompletion& complete) {
    if (!device) {
        completeWith(complete, platform::Result<std::shared_ptr<Scan>>(std::unexpected(noTransport())));
    }
    return !device;
}

// The completion is captured by value because the device may answer after this call has returned.
// The read, write and option calls below work the same way.
void CarrowinDeviceManager::readEPC(const std::shared_ptr<Device>& device, ScanDataFormat outputFormat,
                                    ScanCompletion complete) {
    if (completedWithoutDevice(device, complete)) {
        return;
    }
    device->readEPC(outputFormat, [complete](platform::Result<std::shared_ptr<Scan>> result) { completeWith(complete, result); });
}

void CarrowinDeviceManager::readTagID(const std::shared_ptr<Device>& device, ScanDataFormat outputFormat,
                                      ScanCompletion complete) {
    if (completedWithoutDevice(device, complete)) {
        return;
    }
    device->readTagID(outputFormat, [complete](platform::Result<std::shared_ptr<Scan>> result) { completeWith(complete, result); });
}

void CarrowinDeviceManager::readUserdata(const std::shared_ptr<Device>& device, ScanDataFormat outputFormat,
                                         int64_t offset, int64_t length, ScanCompletion complete) {
    if (completedWithoutDevice(device, complete)) {
        return;
    }
    device->readUserdata(outputFormat, offset, length,
                         [complete](platform::Result<std::shared_ptr<Scan>> result) { completeWith(complete, result); });
}

void CarrowinDeviceManager::write(const std::shared_ptr<Device>& device, const std::string& epc, ErrorCompletion complete) {
    if (completedWithoutDevice(device, complete)) {
        return;
    }
    device->write(epc, [complete](platform::Result<void> result) { completeWith(complete, result); });
}

void CarrowinDeviceManager::write(const std::shared_ptr<Device>& device, const std::string& userdata,
                                  ScanDataFormat format, int64_t offset, ErrorCompletion complete) {
    if (completedWithoutDevice(device, complete)) {
        return;
    }
    device->write(userdata, format, offset, [complete](platform::Result<void> result) { completeWith(complete, result); });
}

void CarrowinDeviceManager::write(const std::shared_ptr<Device>& device, const std::shared_ptr<NDEFMessage>& ndef,
                                  ErrorCompletion complete) {
    if (completedWithoutDevice(device, complete)) {
        return;
    }
    device->write(ndef, [complete](platform::Result<void> result) { completeWith(complete, result); });
}

void CarrowinDeviceManager::enableConstantMode(const std::shared_ptr<Device>& device, bool enable,
                                               ErrorCompletion complete) {
    if (completedWithoutDevice(device, complete)) {
        return;
    }
    device->enableConstantMode(enable, [complete](platform::Result<void> result) { completeWith(complete, result); });
}

void CarrowinDeviceManager::applyUserOptions(const std::shared_ptr<Device>& device, ErrorCompletion complete) {
    if (completedWithoutDevice(device, complete)) {
        return;
    }
    device->applyUserOptions([complete](platform::Result<void> result) { completeWith(complete, result); });
}

// Fire and forget: without a device or a transport the data is dropped silently. Use an overload
// with a completion to learn of that.
void CarrowinDeviceManager::send(const platform::Data& data, const std::shared_ptr<Device>& device) {
    if (auto transport = device ? device->transport() : nullptr) {
        transport->send(data, nullptr, nullptr);
    }
}

void CarrowinDeviceManager::send(const platform::Data& data, const std::shared_ptr<Device>& device,
                                 ErrorCompletion complete) {
    auto transport = device ? device->transport() : nullptr;
    if (!transport) {
        // Nothing can be sent; the caller still hears of it.
        if (complete) {
            complete(noTransport());
        }
        return;
    }
    // The answer's data is discarded; the caller learns only whether the send succeeded.
    transport->send(data, nullptr, [complete](platform::Result<platform::Data> result) {
        if (complete) {
            complete(result ? std::nullopt : std::optional<platform::Error>(result.error()));
        }
    });
}

// Like the overload above, but the caller supplies the test for a response and receives the data.
// The completion gets either data or an error, with the other argument empty.
void CarrowinDeviceManager::send(const platform::Data& data, const std::shared_ptr<Device>& device,
                                 std::function<bool(const platform::Data&)> checkResponse, DataCompletion complete) {
    auto transport = device ? device->transport() : nullptr;
    if (!transport) {
        if (complete) {
            complete(std::nullopt, noTransport());
        }
        return;
    }
    SendDataRequest::Completion done = [complete](platform::Result<platform::Data> result) {
        if (!complete) {
            return;
        }
        if (result) {
            complete(*result, std::nullopt);
        } else {
            complete(std::nullopt, result.error());
        }
    };
    // Has to run before the next line, which moves both the check and the completion away and
    // leaves them unfit for use.
    UnacceptedAnswer::watch(checkResponse, done);
    transport->send(data, std::move(checkResponse), std::move(done));
}

// The device gets a fresh transport but is neither added to the device list nor announced as
// connected, unlike one from createVirtualDevice.
std::shared_ptr<Device> CarrowinDeviceManager::createDevice(const std::string& name, DeviceType deviceType) const {
    return Device::make<PlainDevice>(name, Transport::create(), deviceType);
}

void CarrowinDeviceManager::setKn2CredentialsTypes(const platform::Value::Array& rawValues,
                                                   const std::shared_ptr<Device>& device, ErrorCompletion complete) {
    // The null test comes first, so the setter is called only on a real device. A null device is
    // therefore reported here as not supported, where the other operations report it as not
    // connected.
    if (!device || !device->setScanningCredentialsTypes(rawValues)) {
        // Applying would send or save the options of a device the call was
        // not meant for.
        if (complete) {
            complete(TovoError::notSupported("The device has no credential types").error());
        }
        return;
    }
    device->applyUserOptions([complete](platform::Result<void> result) { completeWith(complete, result); });
}

// Returns null for a raw value that maps to no device type, when the factory builds nothing, or
// when the list does not accept the device.
std::shared_ptr<Device> CarrowinDeviceManager::createVirtualDevice(int64_t rawType) {
    const auto type = deviceType(rawType);
    if (!type) {
        return nullptr;
    }
    // The type's description followed by "-12345". Being the same for each device of a type, the
    // name lets options saved under it be found again.
    const std::string name = std::string(tovo::description(*type)) + "-" + std::string(virtualSerialNumber);
    auto info = virtualRecord(*type, name);
    auto device = DeviceFactory::createDevice(info, Transport::create(), batteryServiceEnabled());
    if (!device) {
        return nullptr;
    }
    // The order matters: options are restored before the device becomes visible in the list, and
    // the connection is announced only once the list has taken it, so observers never hear of a
    // rejected device.
    restoreOptions(device);
    if (!deviceList()->addVirtualDevice(device)) {
        return nullptr;
    }
    postConnected(device);
    return device;
}

// Builds a scan from given values without a reader. The message holds the text record first, if
// one could be made from the text, and then the URL record.
std::shared_ptr<Scan> CarrowinDeviceManager::createScan(ScanDataType dataLabel, const std::string& data,
                                                        TagType tagType, const std::string& userdata,
                                                        const std::string& ndefText, const std::string& ndefUrl) const {
    auto scan = Scan::withBarcode(data);
    scan->setDataLabel(dataLabel);
    scan->setTagType(tagType);
    scan->setUserdata(userdata);
    std::vector<NDEFRecord> records;
    if (auto textRecord = NDEFRecord::text(ndefText, NDEFRecord::TextEncoding::utf8, "en")) {
        records.push_back(std::move(*textRecord));
    }
    records.push_back(NDEFRecord::url(ndefUrl));
    scan->setNdef(NDEFMessage::create(std::move(records)));
    return scan;
}

// With several types allowed this reports only the first in the set's order, and unknown when the
// set is empty.
DeviceType CarrowinDeviceManager::allowedDeviceType() const {
    const auto types = allowedDeviceTypes();
    return types.empty() ? DeviceType::unknown : *types.begin();
}

void CarrowinDeviceManager::setAllowedDeviceType(DeviceType type) { setAllowedDeviceTypes(std::set<DeviceType>{type}); }

// Elements that are not numbers, do not convert to a 64-bit integer or match no device type are
// skipped, and duplicates collapse in the set. If nothing usable remains, an empty set is passed
// on.
void CarrowinDeviceManager::setAllowedDeviceTypes(const platform::Value::Array& rawValues) {
    std::set<DeviceType> types;
    for (const auto& element : rawValues) {
        if (element.type() != platform::Value::Type::integer && element.type() != platform::Value::Type::real) {
            continue;
        }
        if (auto raw = platform::checkedConvert<int64_t>(element)) {
            if (auto type = deviceType(*raw)) {
                types.insert(*type);
            }
        }
    }
    setAllowedDeviceTypes(types);
}

platform::Value::Array CarrowinDeviceManager::getAllowedDeviceTypes() const {
    platform::Value::Array raw;
    for (const auto type : allowedDeviceTypes()) {
        raw.emplace_back(static_cast<int64_t>(type));
    }
    return raw;
}

// Expresses the setting in seconds: off is 0, 5 minutes is 300, and always on is the largest
// float. That last value lies above the 100000 limit in setKeepAwakeTimeInterval, so writing it
// back gives always on again.
double CarrowinDeviceManager::keepAwakeTimeInterval() const {
    const auto value = keepiOSAwake();
    switch (value.kind()) {
    case KeepiOSAwake::Kind::off: return 0;
    case KeepiOSAwake::Kind::alwaysOn: return static_cast<double>(std::numeric_limits<float>::max());
    case KeepiOSAwake::Kind::minutes: return static_cast<double>(value.value()) * 60;
    }
    // Reached only if the kind holds none of the listed values; it then counts as off.
    return 0;
}

// Below 0.1 seconds means off and above 100000 means always on. Values between are cut to whole
// minutes, so 150 becomes 2 minutes and reads back as 120. NaN needs its own test because it fails
// both comparisons and would reach the integer cast, which is undefined for it.
void CarrowinDeviceManager::setKeepAwakeTimeInterval(double seconds) {
    // A value that is not a number keeps nothing awake.
    if (std::isnan(seconds) || seconds < 0.1) {
        setKeepiOSAwake(KeepiOSAwake::off());
    } else if (seconds > 100000) {
        setKeepiOSAwake(KeepiOSAwake::alwaysOn());
    } else {
        setKeepiOSAwake(KeepiOSAwake::minutes(static_cast<int64_t>(seconds / 60)));
    }
}

// Moves a password found in user defaults to the keychain. The old entry is deleted only after the
// keychain is known to hold a password, or when the entry yields no string to move; a keychain
// failure returns early and keeps it.
void CarrowinDeviceManager::migrateLegacyPassword() {
    auto store = userDefaults();
    const auto legacy = store->value<std::optional<std::string>>(olmUserAccountPasswordKey, std::nullopt);
    // Tests for the raw object rather than the string, so an entry of another type still gets past
    // here and is cleared away below.
    if (!store->object(olmUserAccountPasswordKey)) {
        return;
    }
    if (legacy) {
        const auto existing = keychain_->read(keychainService, olmUserAccountPasswordKey);
        if (!existing) {
            // Left in place rather than lost: the next start tries again.
            log("[tovo] account password not moved to the keychain: " + existing.error().message());
            return;
        }
        // A password already in the keychain wins: the old entry is then dropped without being
        // copied, so it cannot overwrite a newer one.
        if (!*existing) {
            if (auto stored = keychain_->store(keychainService, olmUserAccountPasswordKey, platform::Data::fromString(*legacy));
                !stored) {
                log("[tovo] account password not moved to the keychain: " + stored.error().message());
                return;
            }
        }
    }
    store->removeObject(olmUserAccountPasswordKey);
    (void)store->synchronize();
}

// Gives an account only when both email and password are found; either one alone yields nothing.
// Despite being const, the call can change both stores through the migration.
std::optional<CarrowinDeviceManager::OlmUserAccount> CarrowinDeviceManager::olmUserAccount() const {
    const auto email = userDefaults()->value<std::optional<std::string>>(olmUserAccountEmailKey, std::nullopt);
    auto secret = keychain_->read(keychainService, olmUserAccountPasswordKey);
    std::optional<std::string> password;
    if (secret && *secret) {
        password = (*secret)->utf8String();
    } else if (secret) {
        const_cast<CarrowinDeviceManager*>(this)->migrateLegacyPassword();
        secret = keychain_->read(keychainService, olmUserAccountPasswordKey);
        if (secret && *secret) {
            password = (*secret)->utf8String();
        }
    }
    if (!email || !password) {
        return std::nullopt;
    }
    return OlmUserAccount{*email, *password};
}

void CarrowinDeviceManager::setOlmUserAccount(const std::optional<OlmUserAccount>& account) {
    auto store = userDefaults();
    // Clears the old-style entry first in both cases. If it stayed after an account was removed,
    // the next olmUserAccount would find the keychain empty and migrate the old password back in.
    store->removeObject(olmUserAccountPasswordKey);
    if (!account) {
        store->removeObject(olmUserAccountEmailKey);
        if (auto removed = keychain_->remove(keychainService, olmUserAccountPasswordKey); !removed) {
            log("[tovo] account password not removed from the keychain: " + removed.error().message());
        }
        return;
    }
    store->set(olmUserAccountEmailKey, platform::Value(account->email));
    if (auto stored = keychain_->store(keychainService, olmUserAccountPasswordKey, platform::Data::fromString(account->password));
        !stored) {
        log("[tovo] account password not stored in the keychain: " + stored.error().message());
    }
}

void CarrowinDeviceManager::setOlmUserAccount(const std::string& email, const std::string& password) {
    setOlmUserAccount(OlmUserAccount{email, password});
}

// Goes through the whole account, so a stored email is not returned while its password is missing
// or unreadable.
std::optional<std::string> CarrowinDeviceManager::olmUserAccountEmail() const {
    const auto account = olmUserAccount();
    return account ? std::optional<std::string>(account->email) : std::nullopt;
}

std::optional<std::string> CarrowinDeviceManager::olmUserAccountPassword() const {
    const auto account = olmUserAccount();
    return account ? std::optional<std::string>(account->password) : std::nullopt;
}

// Returns a copy made under the lock, so the caller holds no reference to a string that
// setBaseServerURL may replace from another thread.
std::optional<std::string> CarrowinDeviceManager::baseServerURL() const {
    std::lock_guard lock(mutex_);
    return baseServerURL_;
}

void CarrowinDeviceManager::setBaseServerURL(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    baseServerURL_ = std::move(url);
}

}  // namespace tovo
