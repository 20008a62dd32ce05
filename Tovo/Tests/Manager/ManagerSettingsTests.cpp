/*
 * Pins down the manager's settings: their defaults, the keys and forms they take in the store, and
 * what damaged or out-of-range stored data reads as. Many checks cross over, writing through a
 * setter and reading the raw store, or planting a raw value and reading through the getter, so
 * that a matching mistake in both directions cannot hide. A second manager on the same store shows
 * that a value was really saved.
 */
#include "Tovo/Tests/Manager/ManagerFixture.hpp"

#include <cmath>
#include <limits>

namespace tovo::testing {
namespace {

using ManagerSettingsTest = ManagerFixture;

TEST_F(ManagerSettingsTest, DefaultsFromAnEmptyStoreAndInMemory) {
    EXPECT_FALSE(manager->fastBleScanForKnownServiceUUID());
    EXPECT_TRUE(manager->hideSerialPortDeviceForBtSpp());
    EXPECT_FALSE(manager->vibrateOnScan());
    EXPECT_EQ(manager->keepiOSAwake(), KeepiOSAwake::off());
    EXPECT_EQ(manager->allowedDeviceTypes(), CarrowinDeviceManager::defaultAllowedDeviceTypes());
    EXPECT_EQ(manager->maxRecentDevices(), 8);
    EXPECT_TRUE(manager->connectToLastRecentDevicesEnabled());
    EXPECT_EQ(manager->duplicateScanFilter(), DuplicateScanFilter::disabled);
    EXPECT_EQ(manager->duplicateScanFilterTimeout(), 3.0);
    EXPECT_FALSE(manager->filterByScanLengthEnabled());
    EXPECT_EQ(manager->filterByScanLengthMin(), 16);
    EXPECT_EQ(manager->filterByScanLengthMax(), 16);
    const CarrowinDeviceManager::SoundMap noSounds{{SoundOption::scan, Sound::none()},
                                                   {SoundOption::tagPresented, Sound::none()}};
    EXPECT_EQ(manager->sounds(), noSounds);
    EXPECT_FALSE(manager->useNotifications());
    EXPECT_TRUE(manager->batteryServiceEnabled());
    EXPECT_TRUE(manager->applyDeviceDefaultSettingsOnConnect());

    // In-memory mode has defaults of its own: the serial port option starts true from an empty
    // store but false here, while sounds and allowed types come out the same.
    manager->setStoreOnlyRecentDevices(true);
    EXPECT_FALSE(manager->hideSerialPortDeviceForBtSpp());
    EXPECT_EQ(manager->sounds(), noSounds);
    EXPECT_EQ(manager->allowedDeviceTypes().size(), 33u);
}

TEST_F(ManagerSettingsTest, DefaultAllowedTypesLeaveOutUnknownDunlinAndVantle) {
    const auto& types = CarrowinDeviceManager::defaultAllowedDeviceTypes();
    // The count catches a type added to or dropped from the defaults. Two other tests in this file
    // expect the same 33, so change them together.
    EXPECT_EQ(types.size(), 33u);
    EXPECT_FALSE(types.contains(DeviceType::unknown));
    EXPECT_FALSE(types.contains(DeviceType::dunlinN6));
    EXPECT_FALSE(types.contains(DeviceType::vantleN8));
}

TEST_F(ManagerSettingsTest, StoredSettingsRoundTripUnderTheirKeys) {
    manager->setFastBleScanForKnownServiceUUID(true);
    manager->setHideSerialPortDeviceForBtSpp(false);
    manager->setVibrateOnScan(true);
    manager->setMaxRecentDevices(3);
    manager->setConnectToLastRecentDevicesEnabled(false);
    manager->setDuplicateScanFilter(DuplicateScanFilter::onlyPostNewScans);
    manager->setDuplicateScanFilterTimeout(7.5);
    manager->setFilterByScanLengthEnabled(true);

    // The second manager has seen none of the setter calls, so what it reports must come from the
    // store. Each value written above differs from its default, or a lost write would go
    // unnoticed.
    auto other = makeManager();
    EXPECT_TRUE(other->fastBleScanForKnownServiceUUID());
    EXPECT_FALSE(other->hideSerialPortDeviceForBtSpp());
    EXPECT_TRUE(other->vibrateOnScan());
    EXPECT_EQ(other->maxRecentDevices(), 3);
    EXPECT_FALSE(other->connectToLastRecentDevicesEnabled());
    EXPECT_EQ(other->duplicateScanFilter(), DuplicateScanFilter::onlyPostNewScans);
    EXPECT_EQ(other->duplicateScanFilterTimeout(), 7.5);
    EXPECT_TRUE(other->filterByScanLengthEnabled());
    // The mode is saved as an integer, 1 for onlyPostNewScans, so renumbering the modes would
    // change the meaning of settings already saved. The fallback -1 makes a missing key fail.
    EXPECT_EQ(store->value<int64_t>("Tovo.duplicateScanFilter", -1), 1);
    EXPECT_EQ(store->value<bool>("Tovo.vibrateOnScan", false), true);
}

TEST_F(ManagerSettingsTest, UnknownStoredFilterModeReadsAsDisabled) {
    store->set("Tovo.duplicateScanFilter", platform::Value(int64_t{7}));
    EXPECT_EQ(manager->duplicateScanFilter(), DuplicateScanFilter::disabled);
    store->set("Tovo.duplicateScanFilter", platform::Value("2"));
    EXPECT_EQ(manager->duplicateScanFilter(), DuplicateScanFilter::disabled);
}

TEST_F(ManagerSettingsTest, InMemoryModeLeavesTheStoreAloneAndSwitchingBackShowsIt) {
    manager->setVibrateOnScan(true);
    manager->setStoreOnlyRecentDevices(true);
    EXPECT_FALSE(manager->vibrateOnScan());
    // The last in-memory value, false, is the opposite of the stored true. So the store check
    // proves that none of these writes leaked, and the final read proves that switching back takes
    // the stored value, not the last one set.
    manager->setVibrateOnScan(false);
    manager->setVibrateOnScan(true);
    manager->setVibrateOnScan(false);
    EXPECT_EQ(store->value<bool>("Tovo.vibrateOnScan", false), true);
    manager->setStoreOnlyRecentDevices(false);
    EXPECT_TRUE(manager->vibrateOnScan());
}

TEST_F(ManagerSettingsTest, KeepAwakeStoredForms) {
    // One integer carries three meanings: 0 is off, -1 is always on and a positive number is the
    // minutes. That is why minutes(0) does not survive the round trip: it is saved as 0 and comes
    // back as off().
    const struct {
        KeepiOSAwake written;
        int64_t stored;
        KeepiOSAwake read;
    } cases[] = {{KeepiOSAwake::off(), 0, KeepiOSAwake::off()},
                 {KeepiOSAwake::alwaysOn(), -1, KeepiOSAwake::alwaysOn()},
                 {KeepiOSAwake::minutes(15), 15, KeepiOSAwake::minutes(15)},
                 {KeepiOSAwake::minutes(0), 0, KeepiOSAwake::off()}};
    for (const auto& step : cases) {
        manager->setKeepiOSAwake(step.written);
        EXPECT_EQ(store->value<int64_t>("Tovo.keepiOSAwakeMinutes", 99), step.stored) << step.written.description();
        EXPECT_EQ(manager->keepiOSAwake(), step.read) << step.written.description();
    }
    store->set("Tovo.keepiOSAwakeMinutes", platform::Value(int64_t{-5}));
    EXPECT_EQ(manager->keepiOSAwake(), KeepiOSAwake::alwaysOn());
    store->set("Tovo.keepiOSAwakeMinutes", platform::Value(std::numeric_limits<int64_t>::max()));
    EXPECT_EQ(manager->keepiOSAwake(), KeepiOSAwake::alwaysOn());
}

TEST_F(ManagerSettingsTest, AllowedTypesTakeOnlyNumbersThatAreTypes) {
    // Elements are judged one by one: 99 is no type and "7" is text, yet neither spoils the valid
    // 1, which stays as serialPort.
    store->set("Tovo.allowedDeviceTypes",
               platform::Value(platform::Value::Array{int64_t{1}, int64_t{99}, "7", platform::Value(true)}));
    EXPECT_EQ(manager->allowedDeviceTypes(), std::set<DeviceType>{DeviceType::serialPort});
    // An empty list is a choice that allows nothing, while a missing key means no choice and gives
    // the defaults. Treating the two alike would bring the 33 defaults back for someone who had
    // switched all types off.
    store->set("Tovo.allowedDeviceTypes", platform::Value(platform::Value::Array{}));
    EXPECT_TRUE(manager->allowedDeviceTypes().empty());
    store->removeObject("Tovo.allowedDeviceTypes");
    EXPECT_EQ(manager->allowedDeviceTypes().size(), 33u);
    manager->setAllowedDeviceTypes(std::set<DeviceType>{DeviceType::karvoKT1, DeviceType::allflex});
    EXPECT_EQ(makeManager()->allowedDeviceTypes(), (std::set<DeviceType>{DeviceType::karvoKT1, DeviceType::allflex}));
}

TEST_F(ManagerSettingsTest, SoundsRoundTripAsJsonAndBadTextGivesTheDefaults) {
    const CarrowinDeviceManager::SoundMap sounds{{SoundOption::scan, Sound::fixed(Sound::Kind::beep)},
                                                 {SoundOption::tagPresented, Sound::system("Swish")}};
    manager->setSounds(sounds);
    // The map is flattened into one array of option, sound, option, sound. The system sound's name
    // ends in a zero-width space, U+200B, which does not show on screen but belongs to the saved
    // form.
    EXPECT_EQ(store->string("Tovo.sounds"), "[\"scan\",\"Beep\",\"tagPresented\",\"Swish\u200B\"]");
    EXPECT_EQ(manager->sounds(), sounds);

    const CarrowinDeviceManager::SoundMap defaults{{SoundOption::scan, Sound::none()},
                                                   {SoundOption::tagPresented, Sound::none()}};
    // Reading is all or nothing. In the first text the good scan pair is given up along with the
    // bad one; the others are no JSON, an object in place of the array, and an option with no
    // sound after it.
    for (const auto* text : {"[\"scan\",\"Beep\",\"volume\",\"Pop doing\"]", "not json", "{\"scan\":\"Beep\"}",
                             "[\"scan\"]"}) {
        store->set("Tovo.sounds", platform::Value(text));
        EXPECT_EQ(manager->sounds(), defaults) << text;
    }
    store->set("Tovo.sounds", platform::Value(int64_t{3}));
    EXPECT_EQ(manager->sounds(), defaults);
}

TEST_F(ManagerSettingsTest, ReplacingTheStoreReadsTheNewOne) {
    manager->setVibrateOnScan(true);
    auto other = platform::UserDefaults::makeVolatile();
    other->set("Tovo.maxRecentDevices", platform::Value(int64_t{2}));
    // The new store has no vibrate key, so the default must show; a value kept from the old store
    // would read true.
    manager->setUserDefaults(other);
    EXPECT_FALSE(manager->vibrateOnScan());
    EXPECT_EQ(manager->maxRecentDevices(), 2);
}

TEST_F(ManagerSettingsTest, NegativeRecentDeviceLimitCountsAsNone) {
    manager->setMaxRecentDevices(-4);
    EXPECT_EQ(manager->maxRecentDevices(), 0);
    store->set("Tovo.maxRecentDevices", platform::Value(int64_t{-2}));
    EXPECT_EQ(manager->maxRecentDevices(), 0);
}

TEST_F(ManagerSettingsTest, NegativeLimitsAreStoredAsZero) {
    manager->setMaxRecentDevices(-4);
    // Looks at the raw object because the getter also raises negatives to zero and would hide a -4
    // that had been saved.
    EXPECT_EQ(store->object("Tovo.maxRecentDevices"), platform::Value(int64_t{0}));
    // NaN needs care in the bound: an ordered comparison with it is false, so a plain check for
    // less than zero would let it through to the store.
    for (const double seconds : {-2.5, -std::numeric_limits<double>::infinity(), std::nan("")}) {
        manager->setDuplicateScanFilterTimeout(seconds);
        EXPECT_EQ(store->object("Tovo.duplicateScanFilterTimeout"), platform::Value(0.0)) << seconds;
        EXPECT_EQ(manager->duplicateScanFilterTimeout(), 0.0) << seconds;
    }
    // A store written before the bound reads as none either.
    store->set("Tovo.duplicateScanFilterTimeout", platform::Value(-7.0));
    EXPECT_EQ(manager->duplicateScanFilterTimeout(), 0.0);
    manager->setDuplicateScanFilterTimeout(2.0);
    EXPECT_EQ(manager->duplicateScanFilterTimeout(), 2.0);
}

}  // namespace
}  // namespace tovo::testing
