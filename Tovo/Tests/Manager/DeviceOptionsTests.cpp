/*
 * Exercises the option dictionaries the manager keeps for recent devices: saving, restoring,
 * cutting to a limit, sharing per device type and removal. A test saves through the manager, then
 * either reads the raw list in the volatile store or asks the manager for it, and the two views
 * can differ because some getters filter or shorten what the store holds. Saves of a Device and
 * saves of a found record take different paths: the first replaces an entry of the same name and
 * applies the limit, the second just adds in front. Tests that install the manager must clear the
 * shared pointers at the end, since those outlive the fixture.
 */
#include "Tovo/Tests/Manager/ManagerFixture.hpp"

#include "Tovo/Sources/DeviceInfo.hpp"

#include <thread>

namespace tovo::testing {
namespace {

using Options = CarrowinDeviceManager::Options;

class DeviceOptionsTest : public ManagerFixture {
protected:
    // Reads the stored list directly, bypassing the manager, so entries that its getters hide or
    // cut still show up here. A missing key and an empty list both give an empty result.
    std::vector<std::string> uniqueNames() const {
        std::vector<std::string> names;
        for (const auto& entry : store->value<std::vector<Options>>("Tovo.recentDevices", {})) {
            // An entry without a usable name leaves a marker in the result instead of being
            // skipped, so a comparison with the expected names fails visibly.
            const auto found = entry.find("uniqueName");
            names.push_back(found == entry.end() ? "<none>" : found->second.asString().value_or("<not text>"));
        }
        return names;
    }

    // The name, shown name and serial number differ on purpose: "F" gives "F", "F shown" and
    // "SN-F", so a test can tell which of them the manager used. The first field is a null
    // pointer.
    DeviceList::FoundDevice found(const std::string& name) {
        return {nullptr, name, name + " shown", "SN-" + name, DeviceType::karvoKT1};
    }
};

TEST_F(DeviceOptionsTest, SavingTwiceKeepsOneEntryFirstAndEightOthersPushItOut) {
    auto first = makeDevice("First");
    manager->saveOptions(makeDevice("Second"));
    manager->saveOptions(first);
    manager->saveOptions(first);
    // The latest save goes to the front, and repeating the save of First replaces its entry rather
    // than adding a second one.
    EXPECT_EQ(uniqueNames(), (std::vector<std::string>{"First", "Second"}));
    // Together with First and Second this makes ten distinct names against a default limit of
    // eight, so the oldest entries drop off the end.
    for (int index = 0; index < 8; ++index) {
        manager->saveOptions(makeDevice("Other" + std::to_string(index)));
    }
    const auto names = uniqueNames();
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "First"), 0);
    // Cutting the list must not be logged as a removal of everything.
    EXPECT_TRUE(logged("[tovo] [RECENT] Removed all device options") == false);
}

TEST_F(DeviceOptionsTest, SavedOptionsComeBackOnAnotherDeviceOfTheSameName) {
    auto device = makeDevice("Reader");
    device->scanPrefix = "pre-";
    device->clipEnabled = true;
    manager->saveOptions(device);

    // A new object with the same name receives the values, so the match goes by name and not by
    // object identity.
    auto again = makeDevice("Reader");
    EXPECT_TRUE(manager->restoreOptions(again));
    EXPECT_TRUE(again->isOptionsRestored);
    EXPECT_EQ(again->scanPrefix, "pre-");
    EXPECT_TRUE(again->clipEnabled);

    // A miss returns false, leaves the restored flag unset and writes one log line with the device
    // name.
    auto stranger = makeDevice("Stranger");
    EXPECT_FALSE(manager->restoreOptions(stranger));
    EXPECT_FALSE(stranger->isOptionsRestored);
    EXPECT_TRUE(logged("[tovo] [RECENT] Options doesn't exist for Stranger"));
}

TEST_F(DeviceOptionsTest, UnknownDevicesAndSwitchedOffSavingStoreNothing) {
    manager->saveOptions(makeDevice("Nobody", DeviceType::unknown));
    EXPECT_TRUE(uniqueNames().empty());
    manager->enableSavingDeviceOptions = false;
    manager->saveOptions(makeDevice("Reader"));
    EXPECT_TRUE(uniqueNames().empty());
    // Saving is still switched off here, yet the found record is stored: the switch governs only
    // saves that take a Device.
    manager->saveOptions(found("Found"), {});
    EXPECT_EQ(uniqueNames(), std::vector<std::string>{"Found"});
}

TEST_F(DeviceOptionsTest, FoundDevicesAreAddedWithoutCutAndTheNextDeviceSaveCuts) {
    for (int index = 0; index < 8; ++index) {
        manager->saveOptions(makeDevice("D" + std::to_string(index)));
    }
    // The caller passes just scanPrefix; the manager adds the identity keys from the found record
    // and returns the merged dictionary.
    const auto options = manager->saveOptions(found("F"), {{"scanPrefix", platform::Value("x")}});
    EXPECT_EQ(options.at("uniqueName").asString(), "F");
    EXPECT_EQ(options.at("name").asString(), "F shown");
    EXPECT_EQ(options.at("serialNumber").asString(), "SN-F");
    // Eight devices plus one found record make nine stored entries, while the recent getter still
    // shows no more than the limit of eight.
    EXPECT_EQ(uniqueNames().size(), 9u);
    EXPECT_EQ(manager->getRecentDeviceOptions().size(), 8u);
    // D7 is already stored, so this save adds no new name; the drop from nine to eight comes from
    // the cut alone.
    manager->saveOptions(makeDevice("D7"));
    EXPECT_EQ(uniqueNames().size(), 8u);
}

TEST_F(DeviceOptionsTest, TheNewerFoundEntryWins) {
    manager->saveOptions(found("F"), {{"scanPrefix", platform::Value("old")}});
    manager->saveOptions(found("F"), {{"scanPrefix", platform::Value("new")}});
    // Found records are not merged by name, so both entries stay. Lookup takes the first match,
    // which is the newer one because additions go in front.
    EXPECT_EQ(uniqueNames(), (std::vector<std::string>{"F", "F"}));
    const auto options = manager->getDeviceOptions("F", std::nullopt);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->at("scanPrefix").asString(), "new");
}

TEST_F(DeviceOptionsTest, LimitZeroStoresEmptyListYetFullViewStillFindsFoundEntries) {
    // With a limit of zero a Device save cuts the list to nothing, but adding a found record
    // applies no cut. The recent getter then returns nothing, while lookup by name and restoring
    // search the uncut list and succeed.
    manager->setMaxRecentDevices(0);
    manager->saveOptions(makeDevice("Reader"));
    EXPECT_TRUE(uniqueNames().empty());
    manager->saveOptions(found("Reader"), {});
    EXPECT_TRUE(manager->getRecentDeviceOptions().empty());
    EXPECT_TRUE(manager->getDeviceOptions("Reader", std::nullopt));
    EXPECT_TRUE(manager->restoreOptions(makeDevice("Reader")));
}

TEST_F(DeviceOptionsTest, GlobalOptionsPerTypeReplaceTheListForThatType) {
    manager->saveOptions(makeDevice("Reader", DeviceType::karvoKT1));
    manager->setUseGlobalOptions(true, DeviceType::karvoKT1);
    // Reader has an entry in the list, but once its type uses global options only those are
    // consulted, and none have been saved yet.
    EXPECT_FALSE(manager->restoreOptions(makeDevice("Reader", DeviceType::karvoKT1)));

    auto shared = makeDevice("Shared", DeviceType::karvoKT1);
    shared->scanPostfix = "!";
    manager->saveOptions(shared);
    // The save went to the global options of the type, so the list still holds just the earlier
    // entry.
    EXPECT_EQ(uniqueNames(), std::vector<std::string>{"Reader"});
    const auto global = manager->globalOptions(DeviceType::karvoKT1);
    ASSERT_TRUE(global);
    // Identity keys are left out of global options; otherwise restoring them on another device
    // could hand it the name or serial number of Shared.
    EXPECT_FALSE(global->contains("name"));
    EXPECT_FALSE(global->contains("serialNumber"));

    auto other = makeDevice("Another", DeviceType::karvoKT1);
    EXPECT_TRUE(manager->restoreOptions(other));
    EXPECT_EQ(other->scanPostfix, "!");
    EXPECT_EQ(other->name(), "Another");

    // Switching off keeps the saved global options and records an explicit false for the type
    // instead of erasing its entry.
    manager->setUseGlobalOptions(false, DeviceType::karvoKT1);
    EXPECT_TRUE(manager->globalOptions(DeviceType::karvoKT1));
    EXPECT_EQ(manager->defaultsUseGlobalOptions(), (std::map<DeviceType, bool>{{DeviceType::karvoKT1, false}}));
}

TEST_F(DeviceOptionsTest, SwitchOffOnAnEmptyStoreKeepsAFalseEntry) {
    manager->setUseGlobalOptions(false, DeviceType::allflex);
    const auto stored = store->object("Tovo.useGlobalOptions");
    ASSERT_TRUE(stored && stored->dictionary());
    // Types are stored under text keys, so DeviceType::allflex is looked up as "27" and not as a
    // number.
    EXPECT_EQ(stored->dictionary()->at("27"), platform::Value(false));
    // An empty map removes the whole key from the store rather than writing an empty dictionary.
    manager->setDefaultsUseGlobalOptions({});
    EXPECT_FALSE(store->object("Tovo.useGlobalOptions"));
}

TEST_F(DeviceOptionsTest, UnknownTypeEntriesAreHiddenButStillRestoredByName) {
    // Both entries are written straight into the store because the manager refuses to save a
    // device of unknown type itself.
    Options unknown{{"uniqueName", platform::Value("Ghost")}, {"name", platform::Value("Ghost")},
                    {"deviceType", platform::Value("Unknown")},
                    {"transportOptions", platform::Value(Options{{"peripheralIdentifier", platform::Value("U-1")}})}};
    Options known{{"uniqueName", platform::Value("Ghost2")}, {"name", platform::Value("Ghost two")},
                  {"deviceType", platform::Value("Serial Port Device")},
                  {"transportOptions", platform::Value(Options{{"peripheralIdentifier", platform::Value("U-2")}})}};
    store->set("Tovo.recentDevices", platform::Value(platform::Value::Array{unknown, known}));

    EXPECT_EQ(manager->recentDeviceNames(), std::vector<std::string>{"Ghost two"});
    EXPECT_FALSE(manager->getDeviceOptions("Ghost", std::nullopt));
    // The name Ghost matches only the hidden entry, so lookup falls back to the peripheral
    // identifier, and U-2 leads to Ghost2. U-1 below finds nothing because it belongs to the
    // hidden entry.
    const auto byIdentifier = manager->getDeviceOptions("Ghost", "U-2");
    ASSERT_TRUE(byIdentifier);
    EXPECT_EQ(byIdentifier->at("uniqueName").asString(), "Ghost2");
    EXPECT_FALSE(manager->getDeviceOptions("Nobody", "U-1"));
    // Restoring searches the unfiltered list, so the entry hidden from the getters above still
    // applies.
    EXPECT_TRUE(manager->restoreOptions(makeDevice("Ghost")));
    EXPECT_EQ(manager->recentDeviceName("Ghost2"), "Ghost two");
    EXPECT_FALSE(manager->recentDeviceName(std::nullopt));
}

TEST_F(DeviceOptionsTest, ResetByNameForgetsEntryDisconnectsAndDropsFoundRecord) {
    manager->saveOptions(makeDevice("Keep"));
    manager->saveOptions(makeDevice("Gone"));
    deviceList->found.push_back(found("Other"));
    deviceList->found.push_back({nullptr, "Gone", "Gone", "1", DeviceType::karvoKT1});
    manager->resetOptions("Gone");
    EXPECT_EQ(uniqueNames(), std::vector<std::string>{"Keep"});
    // Two found records exist but a single removal is noted, so only the one whose name matches is
    // dropped from the list.
    EXPECT_EQ(deviceList->calls, std::vector<std::string>{"removeFoundDevice"});
    EXPECT_TRUE(logged("[tovo] [RECENT] Removed options for device name: Gone"));

    store->set("Tovo.devices", platform::Value("legacy"));
    // A null device means all of them: both the current key and the "Tovo.devices" key disappear
    // from the store.
    manager->removeDeviceOptions(nullptr);
    EXPECT_FALSE(store->object("Tovo.recentDevices"));
    EXPECT_FALSE(store->object("Tovo.devices"));
    EXPECT_TRUE(logged("[tovo] [RECENT] Removed all device options"));
}

TEST_F(DeviceOptionsTest, ConcurrentSavesLoseNoWriter) {
    // The limit is raised above the 32 names saved below, so a short list can only mean a lost
    // write and not a cut.
    manager->setMaxRecentDevices(64);
    std::vector<std::shared_ptr<Device>> devices;
    for (int index = 0; index < 32; ++index) {
        devices.push_back(makeDevice("Concurrent" + std::to_string(index)));
    }
    std::vector<std::thread> threads;
    for (int worker = 0; worker < 4; ++worker) {
        threads.emplace_back([&, worker] {
            // Each worker steps by four from its own start, for example 1, 5, 9 up to 29, so no
            // name is saved twice. If two saves read the same list and wrote it back in turn, one
            // name would vanish and the count would fall below 32.
            for (int index = worker; index < 32; index += 4) {
                manager->saveOptions(devices[static_cast<size_t>(index)]);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(uniqueNames().size(), 32u);
}

TEST_F(DeviceOptionsTest, ConnectedDeviceByOptionsAndByName) {
    auto barcode = makeDevice("Pad");
    auto rfid = makeDevice("Wand");
    deviceList->connectedList = {barcode, rfid};
    EXPECT_EQ(manager->connectedDevice(rfid->options()), rfid);
    // A name may carry one complete suffix, " Barcode" or " RFID", after the device name. Two
    // suffixes or a partial one such as " RFI" match nothing.
    const struct {
        std::string name;
        std::shared_ptr<Device> expected;
    } cases[] = {{"Pad", barcode}, {"Pad Barcode", barcode}, {"Wand RFID", rfid}, {"Wand RFID Barcode", nullptr},
                 {"Pad RFI", nullptr}, {"Nobody RFID", nullptr}};
    for (const auto& step : cases) {
        EXPECT_EQ(manager->connectedDevice(step.name), step.expected) << step.name;
    }
    deviceList->found = {found("One")};
    // Found devices answer to both their shown name and their unique name, but not to their serial
    // number.
    ASSERT_TRUE(manager->foundDevice("One shown"));
    EXPECT_EQ(manager->foundDevice("One")->serialNumber, "SN-One");
    EXPECT_FALSE(manager->foundDevice("SN-One"));
}

// A concrete DeviceInfo for the save path that takes the model object itself. Its makeTransport
// never calls the completion, so nothing may wait for a transport from it.
class FoundRecord final : public DeviceInfo {
public:
    FoundRecord(std::string name, DeviceType type)
        : DeviceInfo(DeviceIdentifier::serial("/dev/tty" + name), type, name, name + " shown", "SN") {}
    void makeTransport(TransportCompletion) override {}
};

TEST_F(DeviceOptionsTest, FoundRecordKeepsItsIdentityKeysAndIsFoundByTheModel) {
    auto info = std::make_shared<FoundRecord>("Gun", DeviceType::pexorT71);
    info->options = {{"scanPrefix", platform::Value(">")}};
    manager->saveOptions(info);
    // The options assigned above held only scanPrefix; saving writes the identity keys back into
    // the record's own dictionary.
    EXPECT_EQ(info->options.at("uniqueName").asString(), "Gun");
    EXPECT_EQ(info->options.at("name").asString(), "Gun shown");
    EXPECT_EQ(uniqueNames(), std::vector<std::string>{"Gun"});

    manager->saveOptions(std::make_shared<FoundRecord>("Nothing", DeviceType::unknown));
    EXPECT_EQ(uniqueNames(), std::vector<std::string>{"Gun"});

    // Installing makes the manager reachable through the shared options source, which is how the
    // device model asks for options without knowing the manager.
    manager->install();
    store->set("Tovo.defaultDeviceSettings", platform::Value(Options{{"a", platform::Value(int64_t{1})}}));
    auto source = DeviceInfoOptionsSource::shared();
    EXPECT_EQ(source->getDeviceOptions("Gun", std::nullopt)->at("scanPrefix").asString(), ">");
    EXPECT_EQ(source->defaultDeviceSettings().size(), 1u);
    // Both pointers are process-wide, so leaving them set would keep this manager in reach of
    // later tests.
    DeviceInfoOptionsSource::setShared(nullptr);
    DeviceManagerDelegate::setShared(nullptr);
}

}  // namespace
}  // namespace tovo::testing
