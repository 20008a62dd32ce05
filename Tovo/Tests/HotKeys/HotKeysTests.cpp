/*
 * Checks the way from a pressed shortcut to a device's reading. Shortcuts and the labels they
 * stand for live in the store; reloadHotKeys, or creating a manager, turns the stored shortcuts
 * into hot keys registered with a simulated backend. A press queues an action on the main queue,
 * which reads the label, logs it and asks the matching device for a barcode or RFID reading. The
 * tests also fix how labels are made from the connected devices, how they are taken apart again,
 * and that one label cannot be assigned to both hot keys.
 */
#include "Kx/UI/HotKey/HotKey.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/HotKey/SimulatedHotKeyBackend.hpp"
#include "Tovo/Tests/Manager/ManagerFixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovo::testing {
namespace {

using platform::Value;

// A connected device that can trigger the kinds it is given and notes every
// reading it is asked for as "<name> Barcode" or "<name> RFID".
class TriggerableDevice final : public Device {
public:
    // The journal is not owned and has to outlive any reading asked of this device. The fixture
    // passes its own list, so the devices of a test write to one journal in the order they are
    // asked.
    TriggerableDevice(std::string name, bool barcode, bool rfid, std::vector<std::string>* journal)
        : Device(name, name, Transport::create()), barcode_(barcode), rfid_(rfid), journal_(journal) {}

    // Any kind other than barcode is answered with the RFID flag.
    bool canTriggerReading(TriggerReadType type) const override {
        return type == TriggerReadType::barcode ? barcode_ : rfid_;
    }
    void triggerReading(TriggerReadType type) override {
        journal_->push_back(name() + " " + std::string(tovo::description(type)));
    }

private:
    bool barcode_;
    bool rfid_;
    std::vector<std::string>* journal_;
};

// Puts a simulated backend in place around the shared manager fixture, so shortcuts are pressed
// from code and the registered ones can be listed.
class HotKeysTests : public ManagerFixture {
protected:
    void SetUp() override {
        // Before the manager exists: it makes its hot keys when created.
        kx::HotKeyBackend::setCurrent(backend);
        ManagerFixture::SetUp();
    }
    // The reverse of SetUp: the manager fixture is taken down while the simulated backend is still
    // the current one.
    void TearDown() override {
        ManagerFixture::TearDown();
        kx::HotKeyBackend::setCurrent(nullptr);
    }

    // Adds straight to the connected list with no connection sequence. Names are not checked, so a
    // test can connect two devices of the same name.
    void connect(const std::string& name, bool barcode, bool rfid) {
        deviceList->connectedList.push_back(Device::make<TriggerableDevice>(name, barcode, rfid, &triggered));
    }

    // Writes to the store alone. An existing manager takes notice at its next reloadHotKeys().
    void storeShortcut(std::string_view key, const kx::Shortcut& shortcut) {
        store->set(key, Value(shortcut.dictionary()));
    }

    std::shared_ptr<kx::SimulatedHotKeyBackend> backend = std::make_shared<kx::SimulatedHotKeyBackend>();
    std::vector<std::string> triggered;
    // The two differ in key and in modifiers, so a press of one cannot be taken for the other.
    const kx::Shortcut first{0x31, kx::Shortcut::control | kx::Shortcut::alt};
    const kx::Shortcut second{0xffbf, kx::Shortcut::super};
};

// A device with one kind is offered under its bare name, one with both kinds gets a label for
// each, and one with none is left out. Six devices give six labels here: two for Zeta, none for
// Mute. Equal names are kept twice, and plain comparison puts capitals first, so "alpha" comes
// after "Zeta (RFID)".
TEST_F(HotKeysTests, MenuLabelsNameEachTriggerableKindSortedByPlainText) {
    connect("Zeta", true, true);
    connect("alpha", true, false);
    connect("Mute", false, false);
    connect("Beta", false, true);
    connect("Alpha", true, false);
    connect("Alpha", false, true);
    EXPECT_EQ(manager->menuLabelTriggers(),
              (std::vector<std::string>{"Alpha", "Alpha", "Beta", "Zeta (Barcode)", "Zeta (RFID)", "alpha"}));
}

TEST_F(HotKeysTests, NoTriggerableDeviceGivesNoLabels) {
    EXPECT_TRUE(manager->menuLabelTriggers().empty());
    connect("Mute", false, false);
    EXPECT_TRUE(manager->menuLabelTriggers().empty());
}

// An ending in brackets fixes the kind, and a device that lacks it is not asked for the other one:
// "Wand (RFID)" does nothing. Without an ending barcode is preferred and RFID is the fallback, so
// "Gun" reads a barcode and "Reader" an RFID tag. Unknown and empty labels are ignored.
TEST_F(HotKeysTests, LabelPicksTheDeviceAndTheKindOfReading) {
    connect("Gun", true, true);
    connect("Reader", false, true);
    connect("Wand", true, false);
    connect("Plain", false, false);
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Gun (RFID)", {"Gun RFID"}},
        {"Gun (Barcode)", {"Gun Barcode"}},
        {"Gun", {"Gun Barcode"}},
        {"Reader", {"Reader RFID"}},
        {"Reader (Barcode)", {}},
        {"Wand", {"Wand Barcode"}},
        {"Wand (RFID)", {}},
        {"Plain", {}},
        {"Nobody", {}},
        {"Nobody (RFID)", {}},
        {"", {}},
    };
    for (const auto& [label, expected] : cases) {
        triggered.clear();
        manager->triggerReading(label);
        EXPECT_EQ(triggered, expected) << label;
    }
}

// The round trip: "Gun (Barcode)", "Gun (RFID)" and "Reader" must each lead to exactly one
// reading.
TEST_F(HotKeysTests, EveryOfferedLabelTriggersItsDevice) {
    connect("Gun", true, true);
    connect("Reader", false, true);
    for (const auto& label : manager->menuLabelTriggers()) {
        triggered.clear();
        manager->triggerReading(label);
        EXPECT_EQ(triggered.size(), 1u) << label;
    }
}

TEST_F(HotKeysTests, LabelIsTakenApartByItsEndingAlone) {
    // Offered under its own name, but that name is looked up without the
    // ending and as an RFID reading.
    connect("Tag (RFID)", true, false);
    EXPECT_EQ(manager->menuLabelTriggers(), std::vector<std::string>{"Tag (RFID)"});
    manager->triggerReading("Tag (RFID)");
    EXPECT_TRUE(triggered.empty());

    // Now a device called "Tag" exists that reads RFID, so the same label finds it, and the device
    // literally named "Tag (RFID)" is still not asked.
    connect("Tag", false, true);
    manager->triggerReading("Tag (RFID)");
    EXPECT_EQ(triggered, std::vector<std::string>{"Tag RFID"});
}

// Setting a label on one hot key removes it from the other if that one holds the same label. With
// "Gun" stored for 2, assigning "Gun" to 1 leaves 2 without a label, while a stored "Wand" would
// stay. Clearing is no match: with "Gun" on both, clearing 1 leaves "Gun" on 2.
TEST_F(HotKeysTests, TheTwoHotKeysNeverNameTheSameLabel) {
    struct Case {
        const char* name;
        std::optional<std::string> device1, device2;  // stored before
        int assign;                                   // which setter
        std::optional<std::string> label;
        std::optional<std::string> expected1, expected2;
    };
    const Case cases[] = {
        {"same label moves to 1", std::nullopt, "Gun", 1, "Gun", "Gun", std::nullopt},
        {"same label moves to 2", "Gun", std::nullopt, 2, "Gun", std::nullopt, "Gun"},
        {"other label stays", std::nullopt, "Wand", 1, "Gun", "Gun", "Wand"},
        {"none leaves the other alone", "Gun", "Gun", 1, std::nullopt, std::nullopt, "Gun"},
        {"none removes", "Gun", "Wand", 2, std::nullopt, "Gun", std::nullopt},
    };
    // The store, not the in-memory settings, whatever the manager keeps.
    manager->setStoreOnlyRecentDevices(true);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Written past the setters, because one case starts with "Gun" on both keys, a state the
        // setters themselves would not leave behind.
        store->set(CarrowinDeviceManager::triggerReadingDevice1Key,
                   entry.device1 ? std::optional<Value>(*entry.device1) : std::nullopt);
        store->set(CarrowinDeviceManager::triggerReadingDevice2Key,
                   entry.device2 ? std::optional<Value>(*entry.device2) : std::nullopt);
        if (entry.assign == 1) {
            manager->setTriggerReadingDevice1(entry.label);
        } else {
            manager->setTriggerReadingDevice2(entry.label);
        }
        EXPECT_EQ(store->string(CarrowinDeviceManager::triggerReadingDevice1Key), entry.expected1);
        EXPECT_EQ(store->string(CarrowinDeviceManager::triggerReadingDevice2Key), entry.expected2);
    }
}

// Shortcuts are stored first and become live with reloadHotKeys(). Each press then needs a turn of
// the main queue before its reading and log line can be seen.
TEST_F(HotKeysTests, PressingAHotKeyTriggersItsLabelAndLogsIt) {
    connect("Gun", true, true);
    storeShortcut(CarrowinDeviceManager::triggerReadingShortcut1Key, first);
    storeShortcut(CarrowinDeviceManager::triggerReadingShortcut2Key, second);
    manager->setTriggerReadingDevice1("Gun (RFID)");
    manager->setTriggerReadingDevice2("Gun");
    manager->reloadHotKeys();

    backend->press(first);
    EXPECT_TRUE(triggered.empty()) << "the action runs on the main queue";
    platform::testing::drainMainQueue();
    EXPECT_EQ(triggered, std::vector<std::string>{"Gun RFID"});
    EXPECT_TRUE(logged("[tovo] hotkey1: Gun (RFID)"));

    backend->press(second);
    platform::testing::drainMainQueue();
    EXPECT_EQ(triggered, (std::vector<std::string>{"Gun RFID", "Gun Barcode"}));
    EXPECT_TRUE(logged("[tovo] hotkey2: Gun"));

    // The label is read at the press, not when the hot key was made.
    manager->setTriggerReadingDevice1("Gun (Barcode)");
    backend->press(first);
    platform::testing::drainMainQueue();
    EXPECT_EQ(triggered.back(), "Gun Barcode");
}

// A shortcut may be stored with no label assigned. The press still goes through and is logged as
// nil, but no device is asked.
TEST_F(HotKeysTests, HotKeyWithoutLabelOnlyLogs) {
    connect("Gun", true, true);
    storeShortcut(CarrowinDeviceManager::triggerReadingShortcut2Key, second);
    manager->reloadHotKeys();
    backend->press(second);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(logged("[tovo] hotkey2: nil"));
    EXPECT_TRUE(triggered.empty());
}

TEST_F(HotKeysTests, HotKeyLineIsLoggedUnderReloadHotKeys) {
    storeShortcut(CarrowinDeviceManager::triggerReadingShortcut1Key, first);
    manager->setTriggerReadingDevice1("Wand");
    manager->reloadHotKeys();
    // Logger and capture start after the reload, so the text checked below comes from the press.
    // It still names reloadHotKeys() as its function.
    kx::setSharedLogger(std::make_shared<kx::SimpleLogger>(folder / "Logs"));
    ::testing::internal::CaptureStdout();
    backend->press(first);
    platform::testing::drainMainQueue();
    const std::string echoed = ::testing::internal::GetCapturedStdout();
    kx::setSharedLogger(nullptr);
    EXPECT_NE(echoed.find("[tovo] hotkey1: Wand"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("| reloadHotKeys() ("), std::string::npos) << echoed;
}

// The fixture's own manager was made before these shortcuts were stored and is not reloaded, so it
// has no hot keys. That is why the backend must be empty once the second manager is gone.
TEST_F(HotKeysTests, StoredShortcutsBecomeHotKeysWhenTheManagerIsMade) {
    storeShortcut(CarrowinDeviceManager::triggerReadingShortcut1Key, first);
    storeShortcut(CarrowinDeviceManager::triggerReadingShortcut2Key, second);
    auto made = makeManager();
    ASSERT_NE(made->hotkeys1, nullptr);
    ASSERT_NE(made->hotkeys2, nullptr);
    EXPECT_EQ(made->hotkeys1->shortcut(), first);
    EXPECT_EQ(made->hotkeys2->shortcut(), second);

    made.reset();
    EXPECT_TRUE(backend->registeredShortcuts().empty()) << "a destroyed manager leaves no hot key behind";
}

// Each hot key is rebuilt from its own stored value, so losing the first leaves the second
// registered.
TEST_F(HotKeysTests, RemovedOrUnreadableShortcutDropsOnlyThatHotKey) {
    storeShortcut(CarrowinDeviceManager::triggerReadingShortcut1Key, first);
    storeShortcut(CarrowinDeviceManager::triggerReadingShortcut2Key, second);
    manager->reloadHotKeys();
    EXPECT_EQ(backend->registeredShortcuts().size(), 2u);

    store->removeObject(CarrowinDeviceManager::triggerReadingShortcut1Key);
    manager->reloadHotKeys();
    EXPECT_EQ(manager->hotkeys1, nullptr);
    EXPECT_EQ(backend->registeredShortcuts(), std::vector<kx::Shortcut>{second});
    // The return value counts the hot keys a press reached: the dropped shortcut reaches none.
    EXPECT_EQ(backend->press(first), 0u);

    // Shortcuts are stored as dictionaries. A plain text is not readable as one and counts as no
    // shortcut.
    store->set(CarrowinDeviceManager::triggerReadingShortcut2Key, Value("Ctrl+F2"));
    manager->reloadHotKeys();
    EXPECT_EQ(manager->hotkeys2, nullptr);
    EXPECT_TRUE(backend->registeredShortcuts().empty());
}

// A reload must let go of the old registration before or while making the new one: two reloads
// leave one entry, and after a change from first to second the old shortcut is gone.
TEST_F(HotKeysTests, ReloadReplacesAHotKeyWithoutDoublingIt) {
    storeShortcut(CarrowinDeviceManager::triggerReadingShortcut1Key, first);
    manager->reloadHotKeys();
    manager->reloadHotKeys();
    EXPECT_EQ(backend->registeredShortcuts(), std::vector<kx::Shortcut>{first});

    storeShortcut(CarrowinDeviceManager::triggerReadingShortcut1Key, second);
    manager->reloadHotKeys();
    EXPECT_EQ(backend->registeredShortcuts(), std::vector<kx::Shortcut>{second});
}

}  // namespace
}  // namespace tovo::testing
