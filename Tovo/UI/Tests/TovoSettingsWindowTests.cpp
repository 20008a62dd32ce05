/*
 * Operates the settings window and its five panes through their widgets, then reads back what
 * reached the stored defaults, the device manager and the simulated hot keys. Each test opens a
 * fresh window on one pane, chosen by an index from 0 to 4; state a pane should show on opening is
 * stored before that. Alerts are collected in a vector instead of being shown, and a test answers
 * one by passing a button index to finish. Window changes, queued updates and timed closing need
 * the main queue drained, which settle does, before they are checked.
 */
#include "Tovo/UI/Tests/TovoUiTestSupport.hpp"

#include "Kx/UI/Alert.hpp"
#include "Kx/UI/HotKey/HotKey.hpp"
#include "Kx/UI/HotKey/SimulatedHotKeyBackend.hpp"
#include "Kx/UI/ShortcutField.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Platform/Sound/RecordingSoundPlayer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/TriggerCommand.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"
#include "Tovo/UI/DeviceTypeView.hpp"
#include "Tovo/UI/PrefsDevicesFilterViewController.hpp"
#include "Tovo/UI/PrefsDuplicateScansViewController.hpp"
#include "Tovo/UI/PrefsHotkeysViewController.hpp"
#include "Tovo/UI/PrefsRecentsViewController.hpp"
#include "Tovo/UI/PrefsSoundsViewController.hpp"
#include "Tovo/UI/SoundManagerViewController.hpp"
#include "Tovo/UI/TovoSettingsWindowController.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

#include <thread>

namespace tovo {
namespace tovo_settings_window_tests {
namespace {

using platform::Value;

// Holds the simulated surroundings of a settings window: clock, hot keys, manager with a stub
// device list, and the collected alerts.
class TovoSettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before any window or hot key exists, so every registration goes to the
        // simulated backend and none to the system.
        kx::HotKeyBackend::setCurrent(hotKeys);
        // The presenter captures this fixture, so it must be removed before the fixture is
        // destroyed; TearDown does that.
        kx::Alert::setPresenter([this](const kx::Alert& alert) { alerts.push_back(alert); });
    }
    // The order matters. The window goes first and its queued work is drained while everything it
    // uses still exists; the hot keys are released while the simulated backend is still current,
    // and the backend is taken away last.
    void TearDown() override {
        window.reset();
        settle();
        kx::Alert::setPresenter({});
        env.manager->hotkeys1.reset();
        env.manager->hotkeys2.reset();
        kx::HotKeyBackend::setCurrent(nullptr);
    }

    void settle() { platform::testing::drainMainQueue(); }
    // Makes a new window on every call and drops the one held before, so pointers to an earlier
    // window or its panes are no longer valid. The pane is chosen before the window is shown.
    TovoSettingsWindowController& open(int pane = 0) {
        window = TovoSettingsWindowController::instantiateFromStoryboard();
        window->selectPane(pane);
        window->show();
        settle();
        return *window;
    }
    // Puts a device straight into the stub list without sending any event. Call it before opening
    // a pane that lists the devices, since an open pane is not told.
    std::shared_ptr<Device> connected(const std::string& name) {
        auto device = Device::make<Device>(name, name, peers::ScriptedTransport::create());
        device->triggerCommand = std::make_shared<TriggerCommand>("T", true, false);
        env.list->devices.push_back(device);
        return device;
    }
    // Drains the queue first so the picture shows the finished layout. A file that cannot be saved
    // fails the test.
    void screenshot(const char* name) {
        settle();
        EXPECT_TRUE(window->grab().save(QString(TOVO_UI_SCREENSHOT_DIR) + "/" + name));
    }
    // Acts like a user's choice. Setting the index from code does not make Qt emit activated, so
    // the signal is sent by hand; without it a pane listening for activated would not notice.
    static void choose(QComboBox* popup, int index) {
        popup->setCurrentIndex(index);
        emit popup->activated(index);
    }
    static QStringList items(const QComboBox* popup) {
        QStringList texts;
        for (int index = 0; index < popup->count(); ++index) {
            texts << popup->itemText(index);
        }
        return texts;
    }

    // The order of the members sets their lifetime: the window is destroyed before the manager,
    // and the clock outlasts them all.
    platform::testing::ManualClockScope clock;
    std::shared_ptr<kx::SimulatedHotKeyBackend> hotKeys = std::make_shared<kx::SimulatedHotKeyBackend>();
    ui_testing::ManagerWithStubList env;
    std::vector<kx::Alert> alerts;
    std::unique_ptr<TovoSettingsWindowController> window;
};

TEST_F(TovoSettingsWindowTest, FixedSizeNewEachTimeAndTitledAfterThePaneShown) {
    // The first window stays alive while the second is made, so different addresses really mean
    // different objects.
    auto* first = &open();
    auto again = TovoSettingsWindowController::instantiateFromStoryboard();
    EXPECT_NE(again.get(), first);
    EXPECT_FALSE(first->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(first->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QStringList titles{"Recent Devices", "Discovery", "Hot Keys", "Sounds", "Duplicate Scans"};
    ASSERT_EQ(window->panes().size(), 5u);
    for (int index = 0; index < 5; ++index) {
        window->selectPane(index);
        settle();
        EXPECT_EQ(window->windowTitle(), titles[index]);
        // Equal minimum and maximum sizes are what keep the user from resizing the window; this
        // has to hold again after each change of pane.
        EXPECT_EQ(window->minimumSize(), window->maximumSize()) << titles[index].toStdString();
    }
    // Each pane has its own size.
    window->selectPane(1);
    settle();
    // Copied by value, because the window's size changes as soon as another pane is selected.
    const auto discovery = window->size();
    window->selectPane(3);
    settle();
    EXPECT_NE(window->size(), discovery);
}

TEST_F(TovoSettingsWindowTest, MainWindowOpensANewSettingsWindowEveryTime) {
    TovoViewController main(env.manager);
    auto* first = main.showOptions();
    auto* second = main.showOptions();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isVisible());
    // The windows belong to nobody but themselves: closing one is what deletes it. The test
    // therefore closes both and must not use the pointers afterwards.
    EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
    first->close();
    second->close();
    settle();
}

TEST_F(TovoSettingsWindowTest, RecentsWithoutDevicesCannotRemoveAndRemoveEmptiesBothKeys) {
    open(0);
    auto* pane = window->recentsPane();
    EXPECT_FALSE(pane->removeRecentsButton()->isEnabled());
    // Nothing is stored at this point, so 8 and the ticked reconnect box are the values a fresh
    // set-up starts with.
    EXPECT_EQ(pane->maximumRecentDeviceField()->value(), 8);
    EXPECT_TRUE(pane->reconnectLastDevicesButton()->isChecked());
    // The window is dropped before the defaults change, so the next one reads the two stored
    // devices when it opens.
    window.reset();

    env.defaults->set("Tovo.recentDevices", Value(Value::Array{Value(Value::Dictionary{{"name", Value("Gun")}}),
                                                              Value(Value::Dictionary{{"name", Value("Wand")}})}));
    env.defaults->set("Tovo.devices", Value(Value::Array{}));
    open(0);
    pane = window->recentsPane();
    ASSERT_TRUE(pane->removeRecentsButton()->isEnabled());
    QTest::mouseClick(pane->removeRecentsButton(), Qt::LeftButton);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Are you sure to remove all recent device options?");
    // The text is put together from the stored names, one to a line and in stored order.
    EXPECT_EQ(alerts[0].details(), "Saved devices are:\n\nGun\nWand");
    ASSERT_EQ(alerts[0].buttons().size(), 2u);
    EXPECT_EQ(alerts[0].buttons()[0].title, "Remove");
    EXPECT_EQ(alerts[0].buttons()[1].title, "Cancel");
    EXPECT_EQ(alerts[0].buttons()[0].role, kx::Alert::ButtonRole::destructive);
    // The button for Return and the one for Escape are both Cancel, so a hasty key press never
    // removes anything.
    EXPECT_EQ(alerts[0].defaultButtonIndex(), 1u);
    EXPECT_EQ(alerts[0].cancelButtonIndex(), 1u);
    // The collected alert can be answered more than once. Cancel comes first and must leave
    // everything as it was; the same alert is then answered with Remove.
    alerts[0].finish(1, false);
    EXPECT_TRUE(env.defaults->object("Tovo.recentDevices"));
    EXPECT_TRUE(pane->removeRecentsButton()->isEnabled());
    alerts[0].finish(0, false);
    // Both keys have to disappear, not just the list of recent devices, and the button goes grey
    // because nothing is left to remove.
    EXPECT_FALSE(env.defaults->object("Tovo.recentDevices"));
    EXPECT_FALSE(env.defaults->object("Tovo.devices"));
    EXPECT_FALSE(pane->removeRecentsButton()->isEnabled());
    EXPECT_TRUE(env.manager->recentDeviceNames().empty());
}

TEST_F(TovoSettingsWindowTest, RecentsWriteAtOnceAndNeverBelowZero) {
    open(0);
    auto* pane = window->recentsPane();
    pane->maximumRecentDeviceField()->setValue(3);
    // Each change of the field is stored at once as a whole number; there is no confirming step.
    EXPECT_EQ(env.defaults->object("Tovo.maxRecentDevices"), Value(int64_t{3}));
    // The field's lower limit turns -5 into 0, and 0 is also what gets stored.
    pane->maximumRecentDeviceField()->setValue(-5);
    EXPECT_EQ(pane->maximumRecentDeviceField()->value(), 0);
    EXPECT_EQ(env.defaults->object("Tovo.maxRecentDevices"), Value(int64_t{0}));
    // The box starts out ticked, so a single click turns reconnecting off.
    QTest::mouseClick(pane->reconnectLastDevicesButton(), Qt::LeftButton);
    EXPECT_FALSE(env.manager->connectToLastRecentDevicesEnabled());
}

// Discovery takes the Wi-Fi listener up or down as the user ticks a module
// type, without a reload of the found devices.
TEST_F(TovoSettingsWindowTest, TickingAModuleTypeTellsDiscoveryAtOnce) {
    open(1);
    auto* pane = window->devicesFilterPane();
    // Row 3 is dunlinN6, which is off in a fresh set-up: the first click allows it and the second
    // takes it away again.
    pane->cell(3)->checkbox()->click();
    EXPECT_TRUE(env.manager->allowedDeviceTypes().contains(DeviceType::dunlinN6));
    // One notice per click, and the reset count stays at zero because the found devices must not
    // be reloaded.
    EXPECT_EQ(env.list->allowedTypesChanges, 1);
    EXPECT_EQ(env.list->resets, 0);
    pane->cell(3)->checkbox()->click();
    EXPECT_FALSE(env.manager->allowedDeviceTypes().contains(DeviceType::dunlinN6));
    EXPECT_EQ(env.list->allowedTypesChanges, 2);
}

TEST_F(TovoSettingsWindowTest, DiscoveryListsAllTypesWithUnknownAndTheWiFiModulesOffWhenFresh) {
    open(1);
    auto* pane = window->devicesFilterPane();
    ASSERT_EQ(pane->deviceTypesTable()->rowCount(), 36);
    EXPECT_EQ(pane->deviceTypesTable()->rowHeight(0), 25);
    for (int row = 0; row < 36; ++row) {
        // The row number is also the number of the device type, so each of 0 to 35 must yield a
        // type; the result is dereferenced without a check.
        const auto type = *deviceType(row);
        auto* cell = pane->cell(row);
        ASSERT_NE(cell, nullptr) << row;
        EXPECT_EQ(cell->checkbox()->text().toStdString(), description(type));
        // Rows 0, 3 and 4 start unticked, which leaves 33 of the 36 types allowed.
        EXPECT_EQ(cell->checkbox()->isChecked(), row != 0 && row != 3 && row != 4) << row;
    }
    // Ticking row 0 adds a type and unticking row 5 removes one, so the count is 33 + 1 - 1 = 33.
    // The two membership checks are needed because the size alone would not show any change.
    pane->cell(0)->checkbox()->click();
    pane->cell(5)->checkbox()->click();
    const auto allowed = env.manager->allowedDeviceTypes();
    EXPECT_TRUE(allowed.contains(DeviceType::unknown));
    EXPECT_FALSE(allowed.contains(*deviceType(5)));
    EXPECT_EQ(allowed.size(), 33u);
    EXPECT_TRUE(env.defaults->object("Tovo.allowedDeviceTypes"));

    EXPECT_FALSE(pane->fastBleScanForKnownServiceUUIDButton()->isChecked());
    EXPECT_TRUE(pane->hideSerialPortDeviceButton()->isChecked());
    QTest::mouseClick(pane->fastBleScanForKnownServiceUUIDButton(), Qt::LeftButton);
    QTest::mouseClick(pane->hideSerialPortDeviceButton(), Qt::LeftButton);
    EXPECT_TRUE(env.manager->fastBleScanForKnownServiceUUID());
    EXPECT_FALSE(env.manager->hideSerialPortDeviceForBtSpp());
}

// A device may serve only one of the two hot keys. Choosing Gun for the second takes it away from
// the first, whose stored key is removed and whose shortcut field is disabled.
TEST_F(TovoSettingsWindowTest, OneDeviceForBothHotKeysLeavesTheOtherOnNone) {
    connected("Gun");
    connected("Wand");
    open(2);
    auto* pane = window->hotkeysPane();
    EXPECT_EQ(items(pane->devicePopup1()), (QStringList{"None", "Gun", "Wand"}));
    EXPECT_FALSE(pane->deviceShortcut1()->isEnabled());
    // Index 0 is None, so index 1 is Gun, the first device added.
    choose(pane->devicePopup1(), 1);
    EXPECT_EQ(env.defaults->string(CarrowinDeviceManager::triggerReadingDevice1Key), "Gun");
    EXPECT_TRUE(pane->deviceShortcut1()->isEnabled());
    choose(pane->devicePopup2(), 1);
    EXPECT_EQ(env.defaults->string(CarrowinDeviceManager::triggerReadingDevice2Key), "Gun");
    EXPECT_FALSE(env.defaults->object(CarrowinDeviceManager::triggerReadingDevice1Key));
    EXPECT_EQ(pane->devicePopup1()->currentIndex(), 0);
    EXPECT_FALSE(pane->deviceShortcut1()->isEnabled());
    EXPECT_TRUE(pane->deviceShortcut2()->isEnabled());
    // Choosing None deletes the stored key; the word "None" is not saved as a device name.
    choose(pane->devicePopup2(), 0);
    EXPECT_FALSE(env.defaults->object(CarrowinDeviceManager::triggerReadingDevice2Key));
    EXPECT_FALSE(pane->deviceShortcut2()->isEnabled());
}

// The stored name "Gone" matches no listed device, yet it stays in the choices, so opening the
// pane does not silently lose the setting. It comes after None and before the devices present.
TEST_F(TovoSettingsWindowTest, StaleHotKeyLabelStaysListedAndSelected) {
    connected("Wand");
    env.defaults->set(CarrowinDeviceManager::triggerReadingDevice1Key, Value("Gone"));
    env.defaults->set(CarrowinDeviceManager::triggerReadingDevice2Key, Value("Wand"));
    open(2);
    auto* pane = window->hotkeysPane();
    EXPECT_EQ(pane->deviceTriggerLabels(), (std::vector<std::string>{"None", "Gone", "Wand"}));
    EXPECT_EQ(pane->devicePopup1()->currentText(), "Gone");
    EXPECT_EQ(pane->devicePopup2()->currentText(), "Wand");
    EXPECT_TRUE(pane->deviceShortcut1()->isEnabled());
}

TEST_F(TovoSettingsWindowTest, RecordedShortcutMakesTheHotKeyAndClearingRemovesBoth) {
    const kx::Shortcut stored{0x31, kx::Shortcut::control | kx::Shortcut::alt};
    env.defaults->set(CarrowinDeviceManager::triggerReadingShortcut1Key, Value(stored.dictionary()));
    env.defaults->set(CarrowinDeviceManager::triggerReadingDevice1Key, Value("Gun"));
    // Writing the defaults does not create the hot key by itself; the manager reads shortcut and
    // device when it reloads.
    env.manager->reloadHotKeys();
    ASSERT_TRUE(env.manager->hotkeys1);
    open(2);
    auto* pane = window->hotkeysPane();
    EXPECT_EQ(pane->deviceShortcut1()->shortcut(), stored);
    // The tool button inside the field clears the shortcut. That has to remove the stored value,
    // the manager's hot key and the registration with the backend together.
    pane->deviceShortcut1()->findChild<QToolButton*>()->click();
    EXPECT_FALSE(env.defaults->object(CarrowinDeviceManager::triggerReadingShortcut1Key));
    EXPECT_FALSE(env.manager->hotkeys1);
    EXPECT_TRUE(hotKeys->registeredShortcuts().empty());

    pane->deviceShortcut1()->startRecording();
    // While recording, the key press goes to the push button inside the field, so the test sends
    // it there and not to the field.
    QTest::keyClick(pane->deviceShortcut1()->findChild<QPushButton*>(), Qt::Key_K, Qt::ControlModifier);
    const auto recorded = kx::Shortcut::fromDictionary(
        env.defaults->object(CarrowinDeviceManager::triggerReadingShortcut1Key)->asDictionary());
    ASSERT_TRUE(recorded);
    // Ctrl+K is recorded as code 0x6b with the control flag, and the same shortcut must then be
    // the only one registered.
    EXPECT_EQ(*recorded, kx::Shortcut(0x6b, kx::Shortcut::control));
    EXPECT_TRUE(env.manager->hotkeys1);
    EXPECT_EQ(hotKeys->registeredShortcuts(), std::vector<kx::Shortcut>{*recorded});
}

TEST_F(TovoSettingsWindowTest, SoundsShowNoneAndFollowTheChooser) {
    open(3);
    auto* pane = window->soundsPane();
    EXPECT_EQ(pane->soundOnScanField()->text(), "None");
    EXPECT_EQ(pane->soundOnTagField()->text(), "None");
    QTest::mouseClick(pane->soundOnTagButton(), Qt::LeftButton);
    auto* chooser = pane->soundChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->selectedItem, Sound::none());
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
    // Looks the row up in the chooser's own list, so the test does not depend on where Beep stands
    // in it. The rows of the table follow the order of that list.
    const auto row = static_cast<int>(std::find(chooser->sounds().begin(), chooser->sounds().end(),
                                                Sound::fixed(Sound::Kind::beep)) -
                                      chooser->sounds().begin());
    // Selecting a row is enough: the text field, the manager and the defaults all change at once,
    // and only for the tag sound, since its button opened the chooser.
    chooser->soundsTableView()->setCurrentRow(row);
    EXPECT_EQ(pane->soundOnTagField()->text(), "Beep");
    EXPECT_EQ(pane->soundOnScanField()->text(), "None");
    EXPECT_EQ(env.manager->sounds().at(SoundOption::tagPresented), Sound::fixed(Sound::Kind::beep));
    ASSERT_TRUE(env.defaults->string("Tovo.sounds"));
    EXPECT_NE(env.defaults->string("Tovo.sounds")->find("Beep"), std::string::npos);
    // The chooser closes on a timer after a choice, so the clock has to move before the queue is
    // drained.
    clock.advance(0.3);
    settle();
    // Qt holds back deferred deletions until control returns to an event loop. Asking for that
    // event type directly makes the deletion happen here, so the pane's pointer can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pane->soundChooser(), nullptr) << "the chooser closes itself and goes";
}

TEST_F(TovoSettingsWindowTest, TheSoundChooserOpensOverItsSettingsWindowAndEscapeClosesIt) {
    open(3);
    // Away from the screen's left edge, and with room for the chooser.
    window->move(140, 120);
    settle();
    auto* pane = window->soundsPane();
    QTest::mouseClick(pane->soundOnScanButton(), Qt::LeftButton);
    auto* chooser = pane->soundChooser();
    ASSERT_NE(chooser, nullptr);
    const QRect settings = window->geometry();
    const QRect shown = chooser->geometry();
    // One pixel of difference is allowed, because the centre of an even width is rounded to a
    // whole pixel.
    EXPECT_LE(std::abs(shown.center().x() - settings.center().x()), 1) << "centred over the settings window";
    EXPECT_EQ(shown.top(), settings.top());

    QApplication::setActiveWindow(chooser);
    // The focus widget belongs to the active window, so without this wait the lookup below could
    // return null or a widget of another window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(chooser));
    auto* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused && focused->window() == chooser);
    // Sent to the focused child, as a real key press would be, so the test also covers that child
    // passing Escape on to the chooser.
    QTest::keyClick(focused, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pane->soundChooser(), nullptr);
    EXPECT_EQ(pane->soundOnScanField()->text(), "None") << "nothing chosen";
}

// The manager's sounds are changed first, and only the announcement comes from another thread. The
// pane may not touch its widgets there, so it has to put the update on the main queue.
TEST_F(TovoSettingsWindowTest, SoundsFollowAChangeAnnouncedFromAnotherThread) {
    open(3);
    auto* pane = window->soundsPane();
    auto sounds = env.manager->sounds();
    sounds[SoundOption::scan] = Sound::fixed(Sound::Kind::beep);
    env.manager->setSounds(sounds);
    std::thread watcher([] {
        platform::NotificationCenter::defaultCenter().post(std::string(SoundManager::soundOptionsChanged));
    });
    // After the join the announcement has been sent completely, so a field still reading "None"
    // shows that the update is waiting in the queue and not merely late.
    watcher.join();
    EXPECT_EQ(pane->soundOnScanField()->text(), "None") << "the field changes on the main queue only";
    settle();
    EXPECT_EQ(pane->soundOnScanField()->text(), "Beep");
}

// The field holds whole seconds while the stored timeout may have a fraction: 2.5 shows as 2. The
// stored 2.5 must survive until the user edits the field.
TEST_F(TovoSettingsWindowTest, DuplicateTimeoutShowsWholeSecondsAndStoresWhatIsTyped) {
    env.manager->setDuplicateScanFilter(DuplicateScanFilter::postAsNewAfterTimeout);
    env.manager->setDuplicateScanFilterTimeout(2.5);
    open(4);
    auto* pane = window->duplicateScansPane();
    EXPECT_TRUE(pane->newAfterTimeoutButton()->isChecked());
    EXPECT_EQ(pane->newAfterTimeoutField()->value(), 2);
    EXPECT_TRUE(pane->newAfterTimeoutField()->isEnabled());
    EXPECT_EQ(env.manager->duplicateScanFilterTimeout(), 2.5) << "showing stores nothing";
    pane->newAfterTimeoutField()->setValue(7);
    EXPECT_EQ(env.defaults->object("Tovo.duplicateScanFilterTimeout"), Value(7.0));
    // A negative entry is limited to 0, and the timeout is stored as 0.0.
    pane->newAfterTimeoutField()->setValue(-3);
    EXPECT_EQ(env.defaults->object("Tovo.duplicateScanFilterTimeout"), Value(0.0));

    // With the filter disabled, both the timeout field and the reset button are of no use and go
    // grey.
    pane->disableButton()->click();
    EXPECT_EQ(env.manager->duplicateScanFilter(), DuplicateScanFilter::disabled);
    EXPECT_FALSE(pane->newAfterTimeoutField()->isEnabled());
    EXPECT_FALSE(pane->resetHistoryButton()->isEnabled());
}

TEST_F(TovoSettingsWindowTest, ResetHistoryBecomesAvailableWithTheFirstScanInModeOne) {
    auto gun = connected("Gun");
    open(4);
    auto* pane = window->duplicateScansPane();
    pane->keepHistoryButton()->click();
    EXPECT_EQ(env.manager->duplicateScanFilter(), DuplicateScanFilter::onlyPostNewScans);
    EXPECT_FALSE(pane->resetHistoryButton()->isEnabled()) << "empty history";

    auto scan = std::make_shared<Scan>();
    scan->setData("4711");
    // The scan takes the manager's normal path into the history; the pane follows the event and
    // enables its button once the queue has run.
    env.manager->postReceived(scan, gun);
    settle();
    EXPECT_TRUE(pane->resetHistoryButton()->isEnabled());

    QTest::mouseClick(pane->resetHistoryButton(), Qt::LeftButton);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Are you sure to empty collected data?");
    EXPECT_EQ(alerts[0].details(), "");
    ASSERT_EQ(alerts[0].buttons().size(), 2u);
    EXPECT_EQ(alerts[0].buttons()[0].title, "Yes");
    EXPECT_EQ(alerts[0].buttons()[1].title, "No");
    // No comes first and must keep the history. The same alert is then answered with Yes, which
    // empties it.
    alerts[0].finish(1, false);
    EXPECT_TRUE(pane->resetHistoryButton()->isEnabled());
    alerts[0].finish(0, false);
    EXPECT_FALSE(pane->resetHistoryButton()->isEnabled());
    // Resetting leaves an empty array under the key instead of deleting it, so the check needs the
    // value to exist, to be an array and to have no entries.
    const auto history = env.defaults->object(CarrowinDeviceManager::rfidScansKey);
    EXPECT_TRUE(history && history->asArray() && history->asArray()->empty());

    // Hidden, the pane no longer follows the scans.
    window->hide();
    // A count of zero means the pane has removed its observer on hiding, while the window object
    // itself still exists.
    EXPECT_EQ(env.manager->eventObserverCount(), 0u);
}

TEST_F(TovoSettingsWindowTest, ScreenshotsOfTheFivePanes) {
    connected("Gun");
    // Stored before the window opens, so the picture of the hot keys pane shows a device already
    // chosen.
    env.defaults->set(CarrowinDeviceManager::triggerReadingDevice1Key, Value("Gun"));
    open();
    // The names stand in the order of the panes, because the same index picks both the pane and
    // the file.
    const char* names[] = {"settings-recents.png", "settings-discovery.png", "settings-hotkeys.png",
                           "settings-sounds.png", "settings-duplicates.png"};
    for (int index = 0; index < 5; ++index) {
        window->selectPane(index);
        screenshot(names[index]);
    }
}

}  // namespace
}  // namespace tovo_settings_window_tests
}  // namespace tovo
