/*
 * Reads and writes the manager's settings, each kept either in the user defaults or, when
 * storeOnlyRecentDevices() is true, in a private field guarded by mutex_. Scan delivery works from
 * a cached snapshot of some of them, rebuilt when settingsGeneration_ no longer matches the
 * generation it was built for. A change in memory announces itself through settingsChanged(),
 * while a write to the store is reported by the observer that observeStore() registers. That
 * observer belongs to one store, so replacing the store means registering it again.
 */
#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/DeviceList.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/BLEBatteryClient.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"
#include "Platform/Core/Json.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace tovo {

// In memory mode the field's own value is returned and defaultValue plays no part; the default
// matters only when the value is read from the store. userDefaults() takes mutex_ itself, so it is
// called outside the locked branch.
template <class T>
T CarrowinDeviceManager::setting(std::string_view key, T defaultValue, const T& memory) const {
    if (storeOnlyRecentDevices()) {
        std::lock_guard lock(mutex_);
        return memory;
    }
    return userDefaults()->value<T>(key, std::move(defaultValue));
}

// Only the memory branch calls settingsChanged() directly. The store branch relies on the observer
// from observeStore() to do so, which also covers writes made elsewhere.
template <class T>
void CarrowinDeviceManager::setSetting(std::string_view key, const T& value, T& memory) {
    if (storeOnlyRecentDevices()) {
        {
            // The inner block releases mutex_ before settingsChanged() runs, so that call isn't
            // made under the lock.
            std::lock_guard lock(mutex_);
            memory = value;
        }
        settingsChanged();
        return;
    }
    userDefaults()->set(key, platform::Value(value));
}

// Returns a copy, which stays valid after filterMutex_ is released.
CarrowinDeviceManager::DeliverySettings CarrowinDeviceManager::deliverySettings() const {
    std::lock_guard lock(filterMutex_);
    return deliverySettingsLocked();
}

// The caller must hold filterMutex_, both for the call and for as long as it uses the returned
// reference, since a later call may replace the cached settings behind it.
const CarrowinDeviceManager::DeliverySettings& CarrowinDeviceManager::deliverySettingsLocked() const {
    // The generation is read before the settings. If it moves from 4 to 5 while the getters below
    // run, the result is stored under 4, and the next call sees 5 and rebuilds. Reading it
    // afterwards could mark a half-old snapshot as current.
    const auto generation = settingsGeneration_.load();
    if (generation == deliverySettingsGeneration_) {
        return deliverySettings_;
    }
    DeliverySettings settings;
    settings.lengthEnabled = filterByScanLengthEnabled();
    settings.lengthMin = filterByScanLengthMin();
    settings.lengthMax = filterByScanLengthMax();
    settings.mode = duplicateScanFilter();
    settings.timeout = duplicateScanFilterTimeout();
    settings.vibrate = vibrateOnScan();
    const auto slots = sounds();
    // A sound map without a scan slot leaves scanSound at its initial value.
    if (const auto found = slots.find(SoundOption::scan); found != slots.end()) {
        settings.scanSound = found->second;
    }
    deliverySettings_ = std::move(settings);
    deliverySettingsGeneration_ = generation;
    return deliverySettings_;
}

void CarrowinDeviceManager::observeStore() {
    // Writes that bypass the manager (another manager on the same file, the
    // settings window) must reach the delivery too.
    std::weak_ptr<CarrowinDeviceManager> weakSelf = weak_from_this();
    // The callback holds only a weak pointer, so the observation doesn't keep the manager alive.
    // weak_from_this() needs the manager to be owned by a shared_ptr already; called earlier, for
    // example from the constructor, it would yield an empty pointer and the callback would do
    // nothing.
    auto observation = std::make_shared<platform::UserDefaults::Observation>(
        userDefaults()->observe([weakSelf](const std::string& key) {
            if (auto self = weakSelf.lock()) {
                // The remembered texts are no delivery setting: their write,
                // about once a second in an inventory, keeps the cached
                // settings.
                if (key == rfidScansKey) {
                    self->rememberedScansStale_.store(true);
                    return;
                }
                self->settingsChanged();
            }
        }));
    // Taken only now because userDefaults() above locks mutex_ for itself.
    std::lock_guard lock(mutex_);
    storeObservation_ = std::move(observation);
}

std::shared_ptr<platform::UserDefaults> CarrowinDeviceManager::userDefaults() const {
    std::lock_guard lock(mutex_);
    return userDefaults_;
}

// A null store selects the standard one. The order matters: pending texts are written while the
// old store is still in place, and the observer is registered after the swap because
// observeStore() asks userDefaults() for the store to watch.
void CarrowinDeviceManager::setUserDefaults(std::shared_ptr<platform::UserDefaults> store) {
    // Texts still waiting belong to the store they were posted under.
    writeRememberedScans();
    {
        std::lock_guard lock(mutex_);
        userDefaults_ = store ? std::move(store) : platform::UserDefaults::standard();
    }
    // Remembered scans read so far came from the previous store, so they are marked for reading
    // again.
    rememberedScansStale_.store(true);
    observeStore();
    // Swapping the store writes no key, so the observer has nothing to report and the cached
    // settings must be invalidated here.
    settingsChanged();
}

// Here and in the pairs below, getter and setter must name the same key and the same private
// field. If they differed, a value would be written where the getter doesn't look.
bool CarrowinDeviceManager::fastBleScanForKnownServiceUUID() const {
    return setting("Tovo.fastBleScanForKnownServiceUUID", false, privateFastBleScanForKnownServiceUUID_);
}
void CarrowinDeviceManager::setFastBleScanForKnownServiceUUID(bool fast) {
    setSetting("Tovo.fastBleScanForKnownServiceUUID", fast, privateFastBleScanForKnownServiceUUID_);
}

bool CarrowinDeviceManager::hideSerialPortDeviceForBtSpp() const {
    return setting("Tovo.hideSerialPortDeviceForBtSpp", true, privateHideSerialPortDeviceForBtSpp_);
}
void CarrowinDeviceManager::setHideSerialPortDeviceForBtSpp(bool hide) {
    setSetting("Tovo.hideSerialPortDeviceForBtSpp", hide, privateHideSerialPortDeviceForBtSpp_);
}

bool CarrowinDeviceManager::vibrateOnScan() const {
    return setting("Tovo.vibrateOnScan", false, privateVibrateOnScan_);
}
void CarrowinDeviceManager::setVibrateOnScan(bool vibrate) {
    setSetting("Tovo.vibrateOnScan", vibrate, privateVibrateOnScan_);
}

// One stored number carries all three states: 0 is off, a negative number or the largest int64_t
// is always on, and anything else is a count of minutes. So 15 reads as 15 minutes and -1 as
// always on.
KeepiOSAwake CarrowinDeviceManager::keepiOSAwake() const {
    if (storeOnlyRecentDevices()) {
        std::lock_guard lock(mutex_);
        return privateKeepiOSAwake_;
    }
    const auto minutes = userDefaults()->value<int64_t>("Tovo.keepiOSAwakeMinutes", 0);
    if (minutes == 0) {
        return KeepiOSAwake::off();
    }
    if (minutes < 0 || minutes == std::numeric_limits<int64_t>::max()) {
        return KeepiOSAwake::alwaysOn();
    }
    return KeepiOSAwake::minutes(minutes);
}

void CarrowinDeviceManager::setKeepiOSAwake(KeepiOSAwake value) {
    if (storeOnlyRecentDevices()) {
        std::lock_guard lock(mutex_);
        privateKeepiOSAwake_ = value;
        return;
    }
    // Mirrors the reading in keepiOSAwake(). The kind isn't stored separately, so a minutes value
    // of 0 would read back as off.
    int64_t stored = 0;
    switch (value.kind()) {
    case KeepiOSAwake::Kind::off: stored = 0; break;
    case KeepiOSAwake::Kind::alwaysOn: stored = -1; break;
    case KeepiOSAwake::Kind::minutes: stored = value.value(); break;
    }
    userDefaults()->set("Tovo.keepiOSAwakeMinutes", platform::Value(stored));
}

// Every known type except unknown and the two named below. The set is built once, on first use,
// and lives until the program ends, so the reference may be kept.
const std::set<DeviceType>& CarrowinDeviceManager::defaultAllowedDeviceTypes() {
    static const std::set<DeviceType> types = [] {
        std::set<DeviceType> all;
        for (const auto type : allDeviceTypes()) {
            if (type != DeviceType::unknown && type != DeviceType::dunlinN6 && type != DeviceType::vantleN8) {
                all.insert(type);
            }
        }
        return all;
    }();
    return types;
}

std::set<DeviceType> CarrowinDeviceManager::allowedDeviceTypes() const {
    if (storeOnlyRecentDevices()) {
        std::lock_guard lock(mutex_);
        return privateAllowedDeviceTypes_;
    }
    const auto stored = userDefaults()->object("Tovo.allowedDeviceTypes");
    const auto* list = stored ? stored->array() : nullptr;
    // A missing or non-array value means the defaults, whereas a stored empty array is a real
    // choice and allows no type.
    if (!list) {
        return defaultAllowedDeviceTypes();
    }
    std::set<DeviceType> types;
    for (const auto& element : *list) {
        // Elements of other kinds are skipped, as are numbers that don't convert to int64_t or
        // match no device type; the remaining ones still count.
        if (element.type() != platform::Value::Type::integer && element.type() != platform::Value::Type::real) {
            continue;
        }
        if (auto raw = platform::checkedConvert<int64_t>(element)) {
            if (auto type = deviceType(*raw)) {
                types.insert(*type);
            }
        }
    }
    return types;
}

// The device list is told last, after the new set is in place and with mutex_ released, so a list
// that asks for allowedDeviceTypes() in response gets the new types.
void CarrowinDeviceManager::setAllowedDeviceTypes(const std::set<DeviceType>& types) {
    std::shared_ptr<DeviceList> list;
    {
        std::lock_guard lock(mutex_);
        list = deviceList_;
    }
    if (storeOnlyRecentDevices()) {
        std::lock_guard lock(mutex_);
        privateAllowedDeviceTypes_ = types;
    } else {
        platform::Value::Array raw;
        for (const auto type : types) {
            raw.emplace_back(static_cast<int64_t>(type));
        }
        userDefaults()->set("Tovo.allowedDeviceTypes", platform::Value(std::move(raw)));
    }
    // A list not made yet reads the types when discovery starts.
    if (list) {
        list->allowedDeviceTypesChanged();
    }
}

// The stored text is a flat JSON array in which each option is followed by its sound, so four
// elements describe two slots.
CarrowinDeviceManager::SoundMap CarrowinDeviceManager::sounds() const {
    const SoundMap defaults{{SoundOption::scan, Sound::none()}, {SoundOption::tagPresented, Sound::none()}};
    if (storeOnlyRecentDevices()) {
        std::lock_guard lock(mutex_);
        return privateSounds_;
    }
    const auto text = userDefaults()->value<std::optional<std::string>>("Tovo.sounds", std::nullopt);
    if (!text) {
        return defaults;
    }
    const auto json = platform::parseJson(*text, false);
    // An odd count would leave an option without a sound. This and the checks below reject the
    // text as a whole: one bad pair gives the defaults, not a partly filled map. An empty array
    // passes and gives an empty map.
    if (!json.is_array() || json.size() % 2 != 0) {
        return defaults;
    }
    SoundMap sounds;
    for (size_t index = 0; index < json.size(); index += 2) {
        if (!json[index].is_string() || !json[index + 1].is_string()) {
            return defaults;
        }
        const auto option = soundOption(json[index].get<std::string>());
        if (!option) {
            return defaults;
        }
        sounds[*option] = Sound::from(json[index + 1].get<std::string>());
    }
    return sounds;
}

// Writes the pair layout that sounds() reads: the option's raw value, then the sound's
// description, which Sound::from turns back into a sound.
void CarrowinDeviceManager::setSounds(const SoundMap& sounds) {
    if (storeOnlyRecentDevices()) {
        {
            std::lock_guard lock(mutex_);
            privateSounds_ = sounds;
        }
        settingsChanged();
        return;
    }
    auto json = nlohmann::json::array();
    for (const auto& [option, sound] : sounds) {
        json.push_back(std::string(rawValue(option)));
        json.push_back(sound.description());
    }
    userDefaults()->set("Tovo.sounds", platform::Value(json.dump()));
}

namespace {
// One value for the whole process, shared by all managers; atomic because it is read and set
// without a lock.
std::atomic<double> pollTimeout{30.0};
}

void CarrowinDeviceManager::setBatteryServiceEnabled(bool enabled) {
    // Stored before the loop because applyBatteryService reads the flag rather than taking it as
    // an argument.
    batteryServiceEnabled_.store(enabled);
    for (const auto& device : connectedDevices()) {
        applyBatteryService(device);
    }
}

// Brings a device's battery client in line with the current flag. Null devices, other transports
// and BLE transports without a client are ignored. It can be called repeatedly, as restoreOptions
// does on each restore: a client already started isn't started again.
void CarrowinDeviceManager::applyBatteryService(const std::shared_ptr<Device>& device) const {
    const auto ble = device ? std::dynamic_pointer_cast<BLETransport>(device->transport()) : nullptr;
    const auto client = ble ? ble->batteryClient() : nullptr;
    if (!client) {
        return;
    }
    const bool enabled = batteryServiceEnabled();
    client->enabled = enabled;
    if (!enabled) {
        client->stop();
    } else if (!client->isStarted()) {
        client->start();
    }
}

double CarrowinDeviceManager::batteryPollTimeout() { return pollTimeout.load(); }
void CarrowinDeviceManager::setBatteryPollTimeout(double seconds) { pollTimeout.store(seconds); }

std::filesystem::path CarrowinDeviceManager::soundsFolderUrl() const { return soundManager_->soundFolderUrl(); }
void CarrowinDeviceManager::setSoundsFolderUrl(std::filesystem::path folder) {
    soundManager_->setSoundFolderUrl(std::move(folder));
}

DuplicateScanFilter CarrowinDeviceManager::duplicateScanFilter() const {
    if (storeOnlyRecentDevices()) {
        std::lock_guard lock(mutex_);
        return privateDuplicateScanFilter_;
    }
    return userDefaults()->enumValue("Tovo.duplicateScanFilter", DuplicateScanFilter::disabled);
}

void CarrowinDeviceManager::setDuplicateScanFilter(DuplicateScanFilter filter) {
    if (storeOnlyRecentDevices()) {
        {
            std::lock_guard lock(mutex_);
            privateDuplicateScanFilter_ = filter;
        }
        settingsChanged();
        return;
    }
    userDefaults()->set("Tovo.duplicateScanFilter", platform::Value(static_cast<int64_t>(filter)));
}

double CarrowinDeviceManager::duplicateScanFilterTimeout() const {
    const double stored = setting("Tovo.duplicateScanFilterTimeout", 3.0, privateDuplicateScanFilterTimeout_);
    // Repeats the setter's bound because the store can also be written without it: a stored -2
    // reads as 0.
    return stored > 0 ? stored : 0.0;
}
void CarrowinDeviceManager::setDuplicateScanFilterTimeout(double seconds) {
    // A negative time-out would pass every duplicate at once; not a number
    // counts as none too.
    const double bounded = seconds > 0 ? seconds : 0.0;
    setSetting("Tovo.duplicateScanFilterTimeout", bounded, privateDuplicateScanFilterTimeout_);
}

bool CarrowinDeviceManager::filterByScanLengthEnabled() const {
    return setting("Tovo.filterByScanLengthEnabled", false, privateFilterByScanLengthEnabled_);
}
void CarrowinDeviceManager::setFilterByScanLengthEnabled(bool enabled) {
    setSetting("Tovo.filterByScanLengthEnabled", enabled, privateFilterByScanLengthEnabled_);
}

int64_t CarrowinDeviceManager::filterByScanLengthMin() const {
    // The type is spelled out because the literal 16 is an int while the field is an int64_t, and
    // T can't be deduced from both.
    return setting<int64_t>("Tovo.filterByScanLengthMin", 16, privateFilterByScanLengthMin_);
}
// The minimum can't pass the current maximum: with a maximum of 16, asking for 20 stores 16. To
// move the range up from 16-16 to 20-30, set the maximum first.
void CarrowinDeviceManager::setFilterByScanLengthMin(int64_t length) {
    const int64_t value = std::min(length, filterByScanLengthMax());
    setSetting<int64_t>("Tovo.filterByScanLengthMin", value, privateFilterByScanLengthMin_);
}

int64_t CarrowinDeviceManager::filterByScanLengthMax() const {
    return setting<int64_t>("Tovo.filterByScanLengthMax", 16, privateFilterByScanLengthMax_);
}
// The counterpart for the upper bound: with a minimum of 16, asking for 8 stores 16. To move the
// range down to 4-8, set the minimum first.
void CarrowinDeviceManager::setFilterByScanLengthMax(int64_t length) {
    const int64_t value = std::max(length, filterByScanLengthMin());
    setSetting<int64_t>("Tovo.filterByScanLengthMax", value, privateFilterByScanLengthMax_);
}

// Bounded on reading too, since the store may hold a negative number. listedRecentDevices casts
// the result to size_t, where -1 would become an enormous limit.
int64_t CarrowinDeviceManager::maxRecentDevices() const {
    return std::max<int64_t>(0, setting<int64_t>("Tovo.maxRecentDevices", 8, privateMaxRecentDevices_));
}
// Only the number is written here. A lower limit shortens the listed devices at once, but the
// stored list keeps its extra entries until it is next written.
void CarrowinDeviceManager::setMaxRecentDevices(int64_t count) {
    // A negative limit means no entries; it is stored as 0.
    setSetting<int64_t>("Tovo.maxRecentDevices", std::max<int64_t>(0, count), privateMaxRecentDevices_);
}

bool CarrowinDeviceManager::connectToLastRecentDevicesEnabled() const {
    return setting("Tovo.connectToLastRecentDevicesEnabled", true, privateConnectToLastRecentDevicesEnabled_);
}
void CarrowinDeviceManager::setConnectToLastRecentDevicesEnabled(bool enabled) {
    setSetting("Tovo.connectToLastRecentDevicesEnabled", enabled, privateConnectToLastRecentDevicesEnabled_);
}

}  // namespace tovo
