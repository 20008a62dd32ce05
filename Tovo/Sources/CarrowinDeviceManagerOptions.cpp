/*
 * Keeps per-device options in the user defaults so that a device gets its earlier configuration
 * back when it is restored. There are two stores: a list of recent devices, newest first and
 * looked up by unique name, and a dictionary holding one set of options per device type. A
 * per-type switch decides which of the two saving and restoring use for a device. Writers read the
 * stored value, change a copy and write it back whole, so they hold optionStoreMutex_ across the
 * sequence. Clearing options also reaches beyond the store, to matching connected and found
 * devices.
 */
#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace tovo {

namespace {

constexpr std::string_view recentDevicesKey = "Tovo.recentDevices";
// Used only by resetOptions, which deletes it when the whole list is cleared; no options are read
// from it.
constexpr std::string_view legacyDevicesKey = "Tovo.devices";
constexpr std::string_view useGlobalOptionsKey = "Tovo.useGlobalOptions";
constexpr std::string_view globalOptionsKey = "Tovo.globalOptions";

using Options = CarrowinDeviceManager::Options;

// A missing key gives nullopt, so comparing the result with a plain string is false for entries
// that lack the key.
std::optional<std::string> text(const Options& options, std::string_view key) {
    const auto found = options.find(key);
    if (found == options.end()) {
        return std::nullopt;
    }
    return found->second.asString();
}

// True only when the entry names a type that resolves to DeviceType::unknown. An entry with no
// deviceType, or with a name deviceType() cannot resolve, is not counted and stays in the list.
bool isOfUnknownType(const Options& options) {
    const auto name = text(options, "deviceType");
    if (!name) {
        return false;
    }
    const auto type = deviceType(*name);
    return type && *type == DeviceType::unknown;
}

std::string optionsText(const Options& options) { return platform::Value(options).toJson().dump(); }

// Dictionary keys hold the numeric value of the type as decimal text, as keyFromType writes them.
// The whole key has to be consumed: "12" parses, while "12a", " 12" and an empty key give nullopt,
// as does a number too large for int64_t.
std::optional<DeviceType> typeFromKey(std::string_view key) {
    int64_t raw = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), raw);
    if (error != std::errc() || end != key.data() + key.size()) {
        return std::nullopt;
    }
    return deviceType(raw);
}

std::string keyFromType(DeviceType type) { return std::to_string(static_cast<int64_t>(type)); }

}  // namespace

std::vector<Options> CarrowinDeviceManager::storedRecentDevices() const {
    return userDefaults()->value<std::vector<Options>>(recentDevicesKey, {});
}

// The list as callers see it: entries of unknown type are dropped first, so they don't use up
// places, and the rest is cut to the limit. The store itself is not changed here, but the saving
// methods and resetOptions start from this result and write it back, and that is when the dropped
// entries leave the store.
std::vector<Options> CarrowinDeviceManager::listedRecentDevices() const {
    auto devices = storedRecentDevices();
    std::erase_if(devices, isOfUnknownType);
    // maxRecentDevices() is never below 0, so the cast can't wrap round to a huge limit.
    const auto limit = static_cast<size_t>(maxRecentDevices());
    if (devices.size() > limit) {
        devices.resize(limit);
    }
    return devices;
}

void CarrowinDeviceManager::writeRecentDevices(const std::vector<Options>& devices) {
    platform::Value::Array array;
    array.reserve(devices.size());
    for (const auto& entry : devices) {
        array.emplace_back(entry);
    }
    userDefaults()->set(recentDevicesKey, platform::Value(std::move(array)));
}

// Saves the current options of a device either under its type or at the front of the recent list,
// depending on useGlobalOptions. Null devices, devices of unknown type and calls made while saving
// is switched off leave the store as it was.
void CarrowinDeviceManager::saveOptions(const std::shared_ptr<Device>& device) {
    if (!device || !enableSavingDeviceOptions.load() || device->deviceType() == DeviceType::unknown) {
        return;
    }
    std::lock_guard lock(optionStoreMutex_);
    auto options = device->options();
    if (useGlobalOptions(device->deviceType())) {
        // These options are shared by every device of the type, so what identifies a single unit
        // is taken out of the copy. Left in, restoring would give one unit's name and serial
        // number to another.
        options.erase("name");
        options.erase("serialNumber");
        auto global = defaultsGlobalOptions();
        global[device->deviceType()] = options;
        setDefaultsGlobalOptions(global);
        log("[tovo] [RECENT] Global options saved for " + device->deviceName + ", options: " + optionsText(options));
        return;
    }
    const auto uniqueName = device->identifyingName();
    auto devices = listedRecentDevices();
    // Removing the old entry before inserting the new one moves a known device to the front
    // instead of listing it twice.
    std::erase_if(devices, [&](const Options& entry) { return text(entry, "uniqueName") == uniqueName; });
    options["uniqueName"] = uniqueName;
    devices.insert(devices.begin(), options);
    // The insert can take the list one past the limit. With a limit of 8 and 8 entries, saving a
    // new device makes 9 and the last, oldest entry is dropped; saving one already listed goes
    // from 8 to 7 and back to 8. A limit of 0 leaves the list empty.
    const auto limit = static_cast<size_t>(maxRecentDevices());
    if (devices.size() > limit) {
        devices.resize(limit);
    }
    writeRecentDevices(devices);
    log("[tovo] [RECENT] Options saved for " + device->deviceName + ", options: " + optionsText(options));
}

// Returns the options with the three identity fields filled in from the found device, replacing
// any values already there. For an unknown type nothing is stored and the options come back
// unchanged.
Options CarrowinDeviceManager::saveOptions(const DeviceList::FoundDevice& info, Options options) {
    if (info.deviceType == DeviceType::unknown) {
        return options;
    }
    std::lock_guard lock(optionStoreMutex_);
    options["uniqueName"] = info.deviceName;
    options["name"] = info.displayName;
    options["serialNumber"] = info.serialNumber;
    auto devices = listedRecentDevices();
    devices.insert(devices.begin(), options);
    writeRecentDevices(devices);
    log("[tovo] [RECENT] Options saved for found device " + info.displayName + ", options: " + optionsText(options));
    return options;
}

void CarrowinDeviceManager::saveOptions(const std::shared_ptr<DeviceInfo>& info) {
    if (!info) {
        return;
    }
    // The returned options are assigned back so that info carries the same uniqueName, name and
    // serialNumber as the stored entry.
    info->options = saveOptions({info, info->deviceName, info->displayName, info->serialNumber, info->deviceType},
                                info->options);
}

Options CarrowinDeviceManager::defaultDeviceSettings() const {
    return userDefaults()->value<Options>(defaultDeviceSettingsKey, {});
}

// Returns whether options were applied, and isOptionsRestored is set to the same answer on every
// path once the device is known to be non-null.
bool CarrowinDeviceManager::restoreOptions(const std::shared_ptr<Device>& device) {
    if (!device) {
        return false;
    }
    // Runs before the lookup, so the battery client follows the current setting even when no
    // options are found.
    applyBatteryService(device);
    std::lock_guard lock(optionStoreMutex_);
    if (useGlobalOptions(device->deviceType())) {
        if (auto global = globalOptions(device->deviceType())) {
            device->setOptions(*global);
            device->isOptionsRestored = true;
            log("[tovo] [RECENT] Type options restored for " + device->description());
            return true;
        }
        // With the switch on for this type, the recent list is not consulted as a fallback, even
        // if it has an entry for this very device.
        device->isOptionsRestored = false;
        return false;
    }
    // Reading into an optional separates a list that was never stored from an empty one; only the
    // latter reaches the log line at the end.
    const auto stored = userDefaults()->value<std::optional<std::vector<Options>>>(recentDevicesKey, std::nullopt);
    if (!stored) {
        device->isOptionsRestored = false;
        return false;
    }
    const auto uniqueName = device->identifyingName();
    for (const auto& entry : *stored) {
        if (text(entry, "uniqueName") == uniqueName) {
            device->setOptions(entry);
            device->isOptionsRestored = true;
            log("[tovo] [RECENT] Options restored by uniqueName for " + device->description() + "\n\toptions: " +
                optionsText(entry));
            return true;
        }
    }
    log("[tovo] [RECENT] Options doesn't exist for " + device->deviceName);
    device->isOptionsRestored = false;
    return false;
}

// Looks for an entry by unique name first, then by the peripheral identifier kept inside its
// transport options. It searches the list as stored, so it can also find entries past the recent
// devices limit, which listedRecentDevices would cut off.
std::optional<Options> CarrowinDeviceManager::getDeviceOptions(const std::string& uniqueName,
                                                               const std::optional<std::string>& identifier) const {
    const auto stored = storedRecentDevices();
    const auto byName = std::find_if(stored.begin(), stored.end(),
                                     [&](const Options& entry) { return text(entry, "uniqueName") == uniqueName; });
    // A name match of unknown type is passed over, and the search goes on by identifier.
    if (byName != stored.end() && !isOfUnknownType(*byName)) {
        log("[tovo] [RECENT] Options restored by name for " + uniqueName);
        return *byName;
    }
    // Without this return, a nullopt identifier would compare equal to an entry whose transport
    // options have no peripheralIdentifier.
    if (!identifier) {
        return std::nullopt;
    }
    const auto byIdentifier = std::find_if(stored.begin(), stored.end(), [&](const Options& entry) {
        const auto transport = entry.find("transportOptions");
        if (transport == entry.end() || !transport->second.dictionary()) {
            return false;
        }
        return text(*transport->second.dictionary(), "peripheralIdentifier") == identifier;
    });
    if (byIdentifier == stored.end() || isOfUnknownType(*byIdentifier)) {
        return std::nullopt;
    }
    log("[tovo] [RECENT] Options restored by identifier for " + uniqueName);
    return *byIdentifier;
}

std::vector<Options> CarrowinDeviceManager::getRecentDeviceOptions() const { return listedRecentDevices(); }

std::vector<std::string> CarrowinDeviceManager::recentDeviceNames() const {
    std::vector<std::string> names;
    for (const auto& entry : listedRecentDevices()) {
        if (auto name = text(entry, "name")) {
            names.push_back(std::move(*name));
        }
    }
    return names;
}

std::vector<std::string> CarrowinDeviceManager::recentDeviceUniqueNames() const {
    std::vector<std::string> names;
    for (const auto& entry : listedRecentDevices()) {
        if (auto name = text(entry, "uniqueName")) {
            names.push_back(std::move(*name));
        }
    }
    return names;
}

std::optional<std::string> CarrowinDeviceManager::recentDeviceName(const std::optional<std::string>& uniqueName) const {
    for (const auto& entry : listedRecentDevices()) {
        if (text(entry, "uniqueName") == uniqueName) {
            return text(entry, "name");
        }
    }
    return std::nullopt;
}

void CarrowinDeviceManager::removeDeviceOptions(const std::shared_ptr<Device>& device) {
    resetOptions(device ? std::optional<std::string>(device->name()) : std::nullopt);
}

// With no name, the whole list is deleted and devices are left alone. With a name, entries whose
// uniqueName or name equals it are removed, then the first matching connected device is
// disconnected and the first matching found device is taken off the list.
void CarrowinDeviceManager::resetOptions(const std::optional<std::string>& deviceName) {
    auto store = userDefaults();
    if (!deviceName) {
        {
            std::lock_guard lock(optionStoreMutex_);
            store->removeObject(legacyDevicesKey);
            store->removeObject(recentDevicesKey);
        }
        (void)store->synchronize();
        log("[tovo] [RECENT] Removed all device options");
        return;
    }
    {
        // The block ends the lock before the synchronize and the device list calls, so those don't
        // run with optionStoreMutex_ held by this method.
        std::lock_guard lock(optionStoreMutex_);
        auto devices = listedRecentDevices();
        std::erase_if(devices, [&](const Options& entry) {
            return text(entry, "uniqueName") == deviceName || text(entry, "name") == deviceName;
        });
        writeRecentDevices(devices);
    }
    (void)store->synchronize();
    log("[tovo] [RECENT] Removed options for device name: " + *deviceName);

    for (const auto& device : connectedDevices()) {
        if (device->name() == *deviceName || device->deviceName == *deviceName ||
            device->identifyingName() == *deviceName) {
            deviceList()->disconnect(device);
            break;
        }
    }
    for (const auto& found : foundDevices()) {
        if (found.deviceName == *deviceName || found.displayName == *deviceName) {
            deviceList()->removeFoundDevice(found.info);
            break;
        }
    }
}

// Types absent from the result have no stored choice, which useGlobalOptions treats as off. Keys
// that are no type number and values that are no number are skipped one by one, so a bad entry
// doesn't cost the others.
std::map<DeviceType, bool> CarrowinDeviceManager::defaultsUseGlobalOptions() const {
    std::map<DeviceType, bool> result;
    const auto stored = userDefaults()->object(useGlobalOptionsKey);
    const auto* dictionary = stored ? stored->dictionary() : nullptr;
    if (!dictionary) {
        return result;
    }
    for (const auto& [key, value] : *dictionary) {
        const auto type = typeFromKey(key);
        if (!type || !value.isNumber()) {
            continue;
        }
        result[*type] = value.asDouble().value_or(0) != 0;
    }
    return result;
}

void CarrowinDeviceManager::setDefaultsUseGlobalOptions(const std::map<DeviceType, bool>& value) {
    std::lock_guard lock(optionStoreMutex_);
    // An empty map deletes the key; reading it back gives an empty map again.
    if (value.empty()) {
        userDefaults()->removeObject(useGlobalOptionsKey);
        return;
    }
    Options dictionary;
    for (const auto& [type, use] : value) {
        dictionary[keyFromType(type)] = use;
    }
    userDefaults()->set(useGlobalOptionsKey, platform::Value(std::move(dictionary)));
}

void CarrowinDeviceManager::setUseGlobalOptions(bool enable, DeviceType deviceType) {
    // The lock covers the read as well as the write, so two callers switching different types
    // can't overwrite each other. setDefaultsUseGlobalOptions locks the same mutex again on this
    // thread, so optionStoreMutex_ must be recursive.
    std::lock_guard lock(optionStoreMutex_);
    auto value = defaultsUseGlobalOptions();
    value[deviceType] = enable;
    setDefaultsUseGlobalOptions(value);
}

bool CarrowinDeviceManager::useGlobalOptions(DeviceType deviceType) const {
    const auto value = defaultsUseGlobalOptions();
    const auto found = value.find(deviceType);
    return found != value.end() && found->second;
}

std::map<DeviceType, Options> CarrowinDeviceManager::defaultsGlobalOptions() const {
    std::map<DeviceType, Options> result;
    const auto stored = userDefaults()->object(globalOptionsKey);
    const auto* dictionary = stored ? stored->dictionary() : nullptr;
    if (dictionary) {
        for (const auto& [key, value] : *dictionary) {
            const auto type = typeFromKey(key);
            // An entry is kept only if its key is a type and its value a dictionary; others are
            // left out of the result.
            if (type && value.dictionary()) {
                result[*type] = *value.dictionary();
            }
        }
    }
    log("[tovo] [RECENT] GLOBAL: " + (stored ? stored->toJson().dump() : std::string("[]")));
    return result;
}

void CarrowinDeviceManager::setDefaultsGlobalOptions(const std::map<DeviceType, Options>& value) {
    std::lock_guard lock(optionStoreMutex_);
    if (value.empty()) {
        userDefaults()->removeObject(globalOptionsKey);
        return;
    }
    Options dictionary;
    for (const auto& [type, options] : value) {
        dictionary[keyFromType(type)] = options;
    }
    userDefaults()->set(globalOptionsKey, platform::Value(std::move(dictionary)));
}

std::optional<Options> CarrowinDeviceManager::globalOptions(DeviceType deviceType) const {
    const auto value = defaultsGlobalOptions();
    const auto found = value.find(deviceType);
    if (found == value.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Matches on the complete options, so one differing or additional key is enough for no match.
// Returns nullptr when no connected device fits.
std::shared_ptr<Device> CarrowinDeviceManager::connectedDevice(const Options& options) const {
    for (const auto& device : connectedDevices()) {
        if (device->options() == options) {
            return device;
        }
    }
    return nullptr;
}

}  // namespace tovo
