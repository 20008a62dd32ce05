/*
 * Drives the device-manager window from outside: a test fills the stub list, shows the window,
 * sends events through the manager, then checks rows, selection, sheets, menus and the calls the
 * stub recorded. Rows are numbered through one flat list: a header, the connected devices, a
 * second header, the found devices. With nothing connected the first found device is therefore row
 * 2, with one connected device row 3. Whether a change was inserted or the list reloaded is told
 * by comparing row view pointers before and after. Delays are checked by moving the manual clock.
 */
#include "Tovo/UI/Tests/TovoUiTestSupport.hpp"

#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/UI/KxPopupMenu.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"
#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/Transports/PexorT71Transport.hpp"
#include "Tovo/UI/TovoImages.hpp"
#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"
#include "Tovo/Sources/WindowControllerHandle.hpp"
#include "Tovo/UI/ConnectedItemView.hpp"
#include "Tovo/UI/DeviceDetailsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"
#include "Tovo/UI/FoundItemView.hpp"
#include "Tovo/UI/TableListRowView.hpp"
#include "Tovo/UI/TableListViewDelegate.hpp"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QApplication>
#include <QHideEvent>
#include <QShowEvent>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

namespace tovo {
namespace tovo_view_controller_tests {
namespace {

using ui_testing::WindowFixture;

// A separator becomes a dash and a null menu an empty list, so a menu that did not open shows as a
// failed comparison and not as a crash.
std::vector<std::string> titles(QMenu* menu) {
    std::vector<std::string> result;
    if (!menu) {
        return result;
    }
    for (auto* action : menu->actions()) {
        result.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    }
    return result;
}

// Gives the first action whose title matches exactly, or null if there is none. The menu itself
// must not be null, unlike in titles().
QAction* item(QMenu* menu, const std::string& title) {
    for (auto* action : menu->actions()) {
        if (action->text().toStdString() == title) {
            return action;
        }
    }
    return nullptr;
}

// Keeps the kinds in order of arrival, so one comparison with the expected vector also proves that
// no other event came.
struct Recorder : EventsObserver {
    void handleSerialDeviceManager(const Event& event) override { kinds.push_back(event.kind); }
    std::vector<Event::Kind> kinds;
};

class TovoViewControllerTest : public WindowFixture {};

// Discovery is off when the window appears, so the window takes charge of it: it turns it on, asks
// for a delayed scan and remembers that closing must stop it again.
TEST_F(TovoViewControllerTest, ShowingWithDiscoveryStoppedStartsItAfterItsDelayAndClosingStopsIt) {
    show();
    EXPECT_TRUE(controller->shouldStopDeviceScanning());
    EXPECT_TRUE(env.list->started);
    EXPECT_EQ(env.list->clearedDisconnected, 1);
    EXPECT_EQ(env.list->recentConnections, 1);
    // The scan has been asked for but not begun; the stub counts the start only once 0.7 seconds
    // have passed.
    EXPECT_EQ(env.list->scanningStarts, 0);
    advance(0.7);
    EXPECT_EQ(env.list->scanningStarts, 1);
    controller->hide();
    settle();
    EXPECT_EQ(env.list->stops, 1);
}

// Discovery was on before the window came, so it belongs to someone else. The window must neither
// ask for another scan when shown nor stop the running one when closed.
TEST_F(TovoViewControllerTest, ClosingLeavesDiscoveryThatWasAlreadyRunning) {
    env.list->started = true;
    show();
    EXPECT_FALSE(controller->shouldStopDeviceScanning());
    EXPECT_EQ(env.list->scanningRequests, 0);
    controller->hide();
    EXPECT_EQ(env.list->stops, 0);
    EXPECT_TRUE(env.list->started);
}

// One window is shown and closed twice. Observers hear of the closing in both rounds, while the
// notification is posted only in the second, where notifications are on.
TEST_F(TovoViewControllerTest, ClosingTellsObserversAfterThreeTenthsAndPostsOnlyWithNotifications) {
    auto recorder = std::make_shared<Recorder>();
    env.manager->addEventObserver(recorder);
    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "TovoViewControllerDismissed", nullptr, nullptr, [&](const platform::Notification&) { ++posted; });
    for (bool notifications : {false, true}) {
        SCOPED_TRACE(notifications ? "notifications on" : "notifications off");
        // Both records start empty in each round, so the second round's expectations do not count
        // what the first one left.
        recorder->kinds.clear();
        posted = 0;
        env.manager->setUseNotifications(notifications);
        show();
        controller->hide();
        // 0.29 seconds is just short of the delay and the next 0.01 completes the 0.3, which pins
        // the delay from both sides.
        advance(0.29);
        EXPECT_TRUE(recorder->kinds.empty());
        advance(0.01);
        EXPECT_EQ(recorder->kinds, std::vector<Event::Kind>{Event::Kind::viewControllerClosed});
        EXPECT_EQ(posted, notifications ? 1 : 0);
    }
    // The handler writes to a local counter, so it has to be removed before this function returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// A spontaneous event comes from the window system, while hide() called by the program gives an
// ordinary one. Only the latter may count as closing; otherwise minimising would stop discovery
// and tell observers the window is gone.
TEST_F(TovoViewControllerTest, MinimisingAndRestoringIsNoClosing) {
    auto recorder = std::make_shared<Recorder>();
    env.manager->addEventObserver(recorder);
    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "TovoViewControllerDismissed", nullptr, nullptr, [&](const platform::Notification&) { ++posted; });
    env.manager->setUseNotifications(true);
    show();
    // Lets the first scan begin, so that the single request counted at the end shows that
    // restoring asked for no second one.
    advance(0.7);
    ASSERT_EQ(env.list->scanningStarts, 1);
    // The window system hides and shows a window it minimises and restores;
    // sendEvent would take the spontaneous mark off.
    QHideEvent minimised;
    QSpontaneKeyEvent::setSpontaneous(&minimised);
    qApp->notify(controller.get(), &minimised);
    // A full second is well past the 0.3 seconds after which a closing is reported, so a closing
    // begun by mistake would show in the checks below.
    advance(1.0);
    EXPECT_EQ(env.list->stops, 0);
    EXPECT_TRUE(env.list->started);
    EXPECT_TRUE(recorder->kinds.empty());
    EXPECT_EQ(posted, 0);
    QShowEvent restored;
    QSpontaneKeyEvent::setSpontaneous(&restored);
    qApp->notify(controller.get(), &restored);
    advance(1.0);
    EXPECT_EQ(env.list->scanningRequests, 1);
    foundPort("/dev/ttyA");
    env.manager->notifyObservers(Event::foundDevice(env.list->found.back()));
    // Two headers and one port make three rows; the port was added after the restore, so its row
    // can only come from the event.
    EXPECT_EQ(list().numberOfRows(), 3) << "still hearing the manager";
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// The stub holds two ports at the end, which would make four rows. The count stays at three
// because the event arrives after the window was hidden.
TEST_F(TovoViewControllerTest, TheWindowHearsTheManagerOnlyWhileOnScreen) {
    foundPort("/dev/ttyA");
    show();
    EXPECT_EQ(list().numberOfRows(), 3);
    controller->hide();
    foundPort("/dev/ttyB");
    env.manager->notifyObservers(Event::foundDevice(env.list->found.back()));
    EXPECT_EQ(list().numberOfRows(), 3);
}

// A case without a message expects that no sheet appears at all.
struct BluetoothCase {
    std::string name;
    platform::BleManagerState state;
    std::optional<std::string> message;
};

class TovoViewControllerBluetoothTest : public WindowFixture, public ::testing::WithParamInterface<BluetoothCase> {};

TEST_P(TovoViewControllerBluetoothTest, ShowsTheStateForTwoSeconds) {
    // The state is set before the window is shown, so the sheet comes from showing the window and
    // not from an event.
    world->setState(GetParam().state);
    settle();
    show();
    if (!GetParam().message) {
        EXPECT_TRUE(sheets().empty());
        return;
    }
    EXPECT_EQ(sheets(), std::vector<std::string>{*GetParam().message});
    // At 1.9 seconds the sheet must still be there and at 2.0 it must be gone.
    advance(1.9);
    EXPECT_EQ(sheets().size(), 1u);
    advance(0.1);
    EXPECT_TRUE(sheets().empty());
}

INSTANTIATE_TEST_SUITE_P(
    States, TovoViewControllerBluetoothTest,
    ::testing::Values(BluetoothCase{"PoweredOff", platform::BleManagerState::poweredOff, "Bluetooth is powered off"},
                      BluetoothCase{"Unauthorized", platform::BleManagerState::unauthorized,
                                    "Bluetooth is unathorized"},
                      BluetoothCase{"Unsupported", platform::BleManagerState::unsupported, "Bluetooth is unsupported"},
                      BluetoothCase{"PoweredOnShowsNothing", platform::BleManagerState::poweredOn, std::nullopt}),
    [](const ::testing::TestParamInfo<BluetoothCase>& info) { return info.param.name; });

TEST_F(TovoViewControllerTest, AStateChangeWhileOnScreenShowsTheSheetAgain) {
    show();
    EXPECT_TRUE(sheets().empty());
    // The radio is switched off as well as the event sent, so the state in the event and that of
    // the radio agree, whichever the window reads.
    world->powerOff();
    settle();
    env.manager->notifyObservers(Event::changedBluetoothState(platform::BleManagerState::poweredOff));
    settle();
    EXPECT_EQ(sheets(), std::vector<std::string>{"Bluetooth is powered off"});
}

// The details line decides the layout. The RFCOMM row has an address to show, so its label moves
// up to y 3; the serial port has none, so its label is centred. Nothing is connected, which puts
// the two at rows 2 and 3.
TEST_F(TovoViewControllerTest, FoundRowsShowTheDetailsLineOfTheirLink) {
    auto rfcomm = BtRfcommDeviceInfo::create(DeviceType::serialPort, "Scanner", "RFCOMM Scanner", "",
                                             "00-11-22-33-44-55");
    env.list->found.push_back(rfcomm);
    auto port = foundPort("/dev/ttyUSB0");
    // The flag is set on the info without any click, so the spinner must follow from the info's
    // state when the row is built.
    port->isConnecting = true;
    show();
    auto* rfcommRow = qobject_cast<FoundItemView*>(list().cellView(2));
    auto* portRow = qobject_cast<FoundItemView*>(list().cellView(3));
    ASSERT_TRUE(rfcommRow && portRow);
    EXPECT_EQ(rfcommRow->labelField()->text(), "RFCOMM Scanner");
    EXPECT_EQ(rfcommRow->detailsField()->text(), "00-11-22-33-44-55");
    EXPECT_FALSE(rfcommRow->isLabelCentred());
    EXPECT_EQ(rfcommRow->labelField()->y(), 3);
    EXPECT_TRUE(portRow->isLabelCentred());
    EXPECT_EQ(portRow->detailsField()->text(), "");
    EXPECT_EQ(portRow->toolTip().toStdString(),
              "Device: Serial Port Device\nTransport: Serial Port\nDevice identifier: S:/dev/ttyUSB0\nOptions exists: false");
    EXPECT_TRUE(portRow->connectButton()->isHidden()) << "a connecting device shows the spinner";
    EXPECT_TRUE(portRow->isIndicatorRunning());
    EXPECT_EQ(portRow->controlWidth(), FoundItemView::hiddenControlWidth);
    EXPECT_FALSE(rfcommRow->connectButton()->isHidden());
    EXPECT_EQ(rfcommRow->controlWidth(), FoundItemView::shownControlWidth);
    EXPECT_EQ(list().delegateObject()->heightOfRow(2), 40);
}

// The details line of this link is the signal strength, so losing the strength must also take the
// line away and centre the label.
TEST_F(TovoViewControllerTest, AFoundBluetoothLeDeviceShowsItsSignalStrength) {
    platform::SimulatedDeviceSpec spec;
    spec.name = "Reader";
    auto simulated = world->addDevice(spec);
    // The info is built on a peripheral of the shared central, so the simulated device is looked
    // up there by its identifier first.
    auto peripherals = kx::Central::sharedInstance()->retrieveCBPeripherals({simulated->identifier()});
    ASSERT_EQ(peripherals.size(), 1u);
    auto info = BleDeviceInfo::create(peripherals.front(), DeviceType::unknown, "Reader", "Reader", "", -57);
    env.list->found.push_back(info);
    show();
    auto* row = qobject_cast<FoundItemView*>(list().cellView(2));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detailsField()->text().toStdString(), "RSSI: -57");
    EXPECT_FALSE(row->connectButton()->isHidden());
    info->setRssi(std::nullopt);
    env.manager->notifyObservers(Event::updateDevice(info));
    // The row is fetched again because the update may have replaced its view.
    row = qobject_cast<FoundItemView*>(list().cellView(2));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isLabelCentred()) << "no strength, no details line";
}

// With no stored options the window cannot know what is attached to the port, so the button first
// asks for the type. The choice must reach the info before the connect request: type 30 and the
// new display name are already on the recorded info.
TEST_F(TovoViewControllerTest, ConnectOnASerialPortWithoutOptionsOffersTheQr6TypeAndConnectsAsIt) {
    auto port = foundPort("/dev/ttyUSB0");
    show();
    auto* row = qobject_cast<FoundItemView*>(list().cellView(2));
    ASSERT_TRUE(row);
    row->connectButton()->click();
    auto* menu = kx::KxPopupMenu::current();
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Glacio Ultra-QR6 type", "Serial Port device type"}));
    menu->actions().front()->trigger();
    ASSERT_EQ(env.list->connectRequests.size(), 1u);
    EXPECT_EQ(static_cast<int>(env.list->connectRequests[0]->deviceType), 30);
    EXPECT_EQ(env.list->connectRequests[0]->displayName, "Glacio Ultra-QR6");
    EXPECT_TRUE(row->connectButton()->isHidden());
    EXPECT_TRUE(row->isIndicatorRunning());
    // Triggering an action from code does not close a popup, so the test closes it.
    menu->close();
}

// Stored options skip the type menu, so the click leads straight to a pending connect. The test
// then plays the device list's part and fails it.
TEST_F(TovoViewControllerTest, AFailedConnectionShowsItsErrorAndTheRowReturnsToIdle) {
    auto port = foundPort("/dev/ttyUSB0", true);
    show();
    ASSERT_TRUE(qobject_cast<FoundItemView*>(list().cellView(2)));
    qobject_cast<FoundItemView*>(list().cellView(2))->connectButton()->click();
    EXPECT_EQ(kx::KxPopupMenu::current(), nullptr) << "stored options connect at once";
    ASSERT_EQ(env.list->pendingConnects.size(), 1u);
    // The stub leaves the flag raised, and a row whose info is connecting shows the spinner; it is
    // lowered before the completion runs, so that the row can become idle.
    port->isConnecting = false;
    env.list->pendingConnects[0](std::unexpected(platform::Error("test", 1, "The port is busy")));
    settle();
    EXPECT_EQ(sheets(), std::vector<std::string>{"The port is busy"});
    // Fetched anew, since the row may have been rebuilt after the failure.
    auto* row = qobject_cast<FoundItemView*>(list().cellView(2));
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->connectButton()->isHidden());
    EXPECT_FALSE(row->isIndicatorRunning());
    advance(3.0);
    EXPECT_TRUE(sheets().empty());
}

// The menu depends on the row's list and on stored options: a found device gets "Forget" only if
// it has options to forget, and no identifier means no menu.
TEST_F(TovoViewControllerTest, ContextMenusFollowTheRowsKind) {
    auto plain = foundPort("/dev/ttyA");
    auto known = foundPort("/dev/ttyB", true);
    auto device = connectedDevice("Reader");
    show();
    EXPECT_EQ(controller->contextMenu(std::nullopt, DeviceListLabel::foundDevices, {}), nullptr);
    EXPECT_EQ(titles(controller->contextMenu(plain->identifier(), DeviceListLabel::foundDevices, {})),
              std::vector<std::string>{"Connect"});
    EXPECT_EQ(titles(controller->contextMenu(known->identifier(), DeviceListLabel::foundDevices, {})),
              (std::vector<std::string>{"Connect", "Forget"}));
    EXPECT_EQ(titles(controller->contextMenu(device->identifier(), DeviceListLabel::connectedDevices, {})),
              (std::vector<std::string>{"Disconnect", "Forget and disconnect"}));
    // The remembered device follows the latest request: after menus for both ports and the reader,
    // it is the reader.
    EXPECT_EQ(controller->popupMenuDeviceId(), device->identifier());
}

class ContextMenuFromKeyboardTest : public WindowFixture {
protected:
    // The key goes where a keyboard sends it: to the focused widget, or to
    // the open menu.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                                                             : QApplication::focusWidget();
        // A failed ASSERT leaves only this helper, not the test that called it, so the test goes
        // on to its own checks.
        ASSERT_TRUE(target);
        QTest::keyClick(target, key, modifiers);
    }
    // Null both when no popup is open and when the open popup is not a menu.
    QMenu* openMenu() const { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
};

TEST_F(ContextMenuFromKeyboardTest, MenuKeyAndShiftF10OpenTheSelectedRowsMenuThatDisconnects) {
    auto device = connectedDevice("Reader");
    foundPort("/dev/ttyA");
    // Discovery already counts as running, so showing the window does not begin it as well.
    env.list->started = true;
    show();
    QApplication::setActiveWindow(controller->window());
    // The focus check below depends on the window being active, so the test waits for that before
    // giving the list the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
    list().setFocus();
    ASSERT_EQ(QApplication::focusWidget(), &list());
    // The reader is the only connected device, so this is row 1, just below the first header; Home
    // and Down must end there.
    const auto at = list().row(device->identifier());
    ASSERT_TRUE(at);
    // The row is chosen from the keyboard too.
    press(Qt::Key_Home);
    press(Qt::Key_Down);
    settle();
    ASSERT_EQ(list().selectedRow(), *at);

    // Nothing opens for the keys without a selected row's menu to show, or
    // before the right key.
    press(Qt::Key_F10);
    EXPECT_EQ(openMenu(), nullptr);

    press(Qt::Key_Menu);
    auto* menu = openMenu();
    ASSERT_TRUE(menu) << "the menu key";
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Disconnect", "Forget and disconnect"}));
    const QRect row = list().visualRect(list().delegateObject()->index(static_cast<int>(*at)));
    // The menu has no mouse position to open at, so its top is expected at the lower edge of the
    // selected row.
    EXPECT_EQ(menu->pos().y(), list().viewport()->mapToGlobal(row.bottomLeft()).y()) << "under the row";
    press(Qt::Key_Escape);
    settle();
    EXPECT_EQ(openMenu(), nullptr);
    // Leaving the menu with Escape must do nothing. With the record still empty here, the single
    // entry at the end can only come from the second menu.
    EXPECT_TRUE(env.list->disconnected.empty());

    press(Qt::Key_F10, Qt::ShiftModifier);
    menu = openMenu();
    ASSERT_TRUE(menu) << "Shift+F10";
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Disconnect", "Forget and disconnect"}));
    // A freshly opened menu is walked by key: Down reaches the first entry and Return triggers it.
    press(Qt::Key_Down);
    ASSERT_TRUE(menu->activeAction());
    EXPECT_EQ(menu->activeAction()->text(), "Disconnect");
    press(Qt::Key_Return);
    settle();
    EXPECT_EQ(openMenu(), nullptr);
    EXPECT_EQ(env.list->disconnected, std::vector<DeviceIdentifier>{device->identifier()});
}

TEST_F(TovoViewControllerTest, ForgettingAFoundDeviceRemovesItsOptionsAndRestartsDiscoveryLater) {
    auto known = foundPort("/dev/ttyB", true);
    // The flag set by foundPort makes "Forget" appear, but the options themselves have to be saved
    // in the manager for there to be something to remove.
    env.manager->saveOptions(DeviceList::FoundDevice{known, known->deviceName, known->displayName, "",
                                                     DeviceType::serialPort},
                             CarrowinDeviceManager::Options{});
    // Without this check the empty list after "Forget" would prove nothing.
    ASSERT_FALSE(env.manager->recentDeviceNames().empty());
    env.list->started = true;
    show();
    item(controller->contextMenu(known->identifier(), DeviceListLabel::foundDevices, {}), "Forget")->trigger();
    EXPECT_EQ(env.list->removedFound, std::vector<std::shared_ptr<DeviceInfo>>{known});
    EXPECT_TRUE(env.manager->recentDeviceNames().empty());
    // The remembered device is dropped with the action, so a later action cannot apply to a
    // forgotten device.
    EXPECT_EQ(controller->popupMenuDeviceId(), std::nullopt);
    // Discovery is asked for again but not begun; it takes the same 0.7 seconds as when the window
    // opens.
    EXPECT_EQ(env.list->scanningStarts, 0);
    advance(0.7);
    EXPECT_EQ(env.list->scanningStarts, 1);
}

TEST_F(TovoViewControllerTest, DisconnectingKeepsTheDeviceFromReconnectingAndRestartsDiscoveryLater) {
    auto device = connectedDevice("Reader");
    env.list->started = true;
    show();
    item(controller->contextMenu(device->identifier(), DeviceListLabel::connectedDevices, {}), "Disconnect")
        ->trigger();
    // The disconnection is checked after the main queue has been drained, so it may finish there.
    settle();
    // The identifier on the disconnected list is what marks this device as not to be reconnected.
    EXPECT_EQ(env.list->disconnected, std::vector<DeviceIdentifier>{DeviceIdentifier::unknown("Reader")});
    advance(0.7);
    EXPECT_EQ(env.list->scanningStarts, 1);
}

TEST_F(TovoViewControllerTest, ForgetAndDisconnectRemovesTheStoredOptions) {
    auto device = connectedDevice("Reader");
    // No info object goes with a connected device here, so the record carries null and just the
    // names, which match those of the device.
    env.manager->saveOptions(DeviceList::FoundDevice{nullptr, "Reader", "Reader", "", DeviceType::serialPort},
                             CarrowinDeviceManager::Options{});
    ASSERT_FALSE(env.manager->recentDeviceNames().empty());
    env.list->started = true;
    show();
    item(controller->contextMenu(device->identifier(), DeviceListLabel::connectedDevices, {}),
         "Forget and disconnect")
        ->trigger();
    settle();
    EXPECT_TRUE(env.manager->recentDeviceNames().empty());
    // Unlike plain "Disconnect", this puts nothing on the disconnected list: the stored options
    // are gone instead.
    EXPECT_TRUE(env.list->disconnected.empty());
    advance(0.7);
    EXPECT_EQ(env.list->scanningStarts, 1);
}

// The window shows three rows and the manager's devices call for four, so the one new row is
// inserted. The unchanged view pointer at row 2 shows that the others were left alone.
TEST_F(TovoViewControllerTest, AFoundDeviceTheManagerHasOneMoreOfIsInsertedWithoutRebuildingTheOthers) {
    foundPort("/dev/ttyA");
    show();
    auto* before = list().rowView(2);
    auto added = foundPort("/dev/ttyB");
    env.manager->notifyObservers(Event::foundDevice(added));
    ASSERT_EQ(list().numberOfRows(), 4);
    EXPECT_EQ(list().rowView(2), before);
    EXPECT_EQ(list().row(added->identifier()), 3);
}

// Two ports are added but only the second is announced, so the list has three rows where the
// manager's devices need five. Inserting one row would miss /dev/ttyB, so the list is rebuilt,
// with /dev/ttyB at row 3 before /dev/ttyC at row 4.
TEST_F(TovoViewControllerTest, AFoundDeviceTheListIsBehindOnReloadsInTheManagersOrder) {
    foundPort("/dev/ttyA");
    show();
    auto* before = list().rowView(2);
    auto second = foundPort("/dev/ttyB");
    auto third = foundPort("/dev/ttyC");
    env.manager->notifyObservers(Event::foundDevice(third));
    ASSERT_EQ(list().numberOfRows(), 5);
    // A different view at row 2 is the sign of the reload.
    EXPECT_NE(list().rowView(2), before);
    EXPECT_EQ(list().row(second->identifier()), 3);
}

// Four rows become three: both headers and the reader stay, and the second header remains with
// nothing below it. The reader keeps its view, so this is a removal and not a reload.
TEST_F(TovoViewControllerTest, TheLastFoundDeviceLostSlidesOutAndKeepsTheConnectedRows) {
    connectedDevice("Reader");
    auto lost = foundPort("/dev/ttyA");
    show();
    auto* connectedRow = list().rowView(1);
    env.list->found.clear();
    env.manager->notifyObservers(Event::lostDevices({lost}));
    ASSERT_EQ(list().numberOfRows(), 3);
    EXPECT_EQ(list().rowView(1), connectedRow);
}

// Six rows shrink to four. The list is rebuilt, so the selection has to be put back afterwards;
// the changed view at row 1 shows that the rebuild took place.
TEST_F(TovoViewControllerTest, SeveralLostWhileOthersStayReloadAndKeepTheSelectedRow) {
    auto device = connectedDevice("Reader");
    auto a = foundPort("/dev/ttyA");
    auto b = foundPort("/dev/ttyB");
    foundPort("/dev/ttyC");
    show();
    list().selectRow(1);
    auto* connectedRow = list().rowView(1);
    std::erase(env.list->found, a);
    std::erase(env.list->found, b);
    env.manager->notifyObservers(Event::lostDevices({a, b}));
    ASSERT_EQ(list().numberOfRows(), 4);
    EXPECT_NE(list().rowView(1), connectedRow) << "reloaded";
    EXPECT_EQ(list().selectedRow(), 1);
}

// The port moves from row 3 to row 2 as the reader above it goes. Its view is a new one, unlike
// when the last found device is lost.
TEST_F(TovoViewControllerTest, AConnectedDeviceThatDisconnectsWhileFoundDevicesAreListedReloadsTheList) {
    auto device = connectedDevice("Reader");
    foundPort("/dev/ttyA");
    show();
    auto* foundRow = list().rowView(3);
    env.list->devices.clear();
    env.manager->notifyObservers(Event::disconnected(device));
    ASSERT_EQ(list().numberOfRows(), 3);
    EXPECT_NE(list().rowView(2), foundRow);
}

// A Wi-Fi module announces itself every two seconds, and each beacon
// reports it found again.
TEST_F(TovoViewControllerTest, ADeviceFoundAgainLeavesTheSelectionAndTheDetailsAlone) {
    auto device = connectedDevice("Reader");
    auto module = foundPort("/dev/ttyA");
    show();
    clickRow(1);
    ASSERT_EQ(list().selectedRow(), 1);
    auto* details = controller->deviceViewController();
    ASSERT_TRUE(details);
    // The module is listed already, so each event must leave the four rows, the selection and the
    // very same details object in place. Rebuilding the details would throw away what the user is
    // typing there.
    for (int beacon = 0; beacon < 3; ++beacon) {
        env.manager->notifyObservers(Event::foundDevice(module));
    }
    EXPECT_EQ(list().selectedRow(), 1);
    EXPECT_EQ(controller->deviceViewController(), details);
    EXPECT_EQ(list().numberOfRows(), 4);
}

TEST_F(TovoViewControllerTest, AReloadKeepsTheSelectedDeviceWhereverItsRowWentWithoutClosingItsDetails) {
    auto reader = connectedDevice("Reader");
    show();
    clickRow(1);
    auto* details = controller->deviceViewController();
    ASSERT_TRUE(details);
    // Two devices the list is behind on: it reloads in the manager's order.
    env.list->devices.insert(env.list->devices.begin(), Device::make<Device>("A", "A", Transport::create()));
    auto second = Device::make<Device>("B", "B", Transport::create());
    // Marked as restored so that B is not selected itself as a first-time device, which would hide
    // whether the reader kept its selection.
    second->isOptionsRestored = true;
    env.list->devices.insert(env.list->devices.begin(), second);
    env.manager->notifyObservers(Event::connected(second));
    ASSERT_EQ(list().numberOfRows(), 5);
    // The order is now B, A, Reader at rows 1, 2 and 3. The selection has followed the device from
    // row 1 to row 3; keeping the row number would have selected B.
    EXPECT_EQ(list().selectedRow(), 3);
    EXPECT_EQ(list().row(reader->identifier()), 3);
    EXPECT_EQ(controller->deviceViewController(), details);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->device(), reader);
    env.manager->notifyObservers(Event::changedBluetoothState(platform::BleManagerState::poweredOn));
    EXPECT_EQ(list().selectedRow(), 3);
    EXPECT_EQ(controller->deviceViewController(), details);
}

// Separates the two ways the selection can be disturbed. Events from the manager must leave typed
// edits alone without asking, while a click on another row must ask and keep the old row until
// there is an answer.
TEST_F(TovoViewControllerTest, TypedEditsSurviveReloadsAndAreAskedAboutWhenTheUserSelectsAnotherDevice) {
    connectedDevice("Reader");
    auto other = connectedDevice("Other");
    foundPort("/dev/ttyA");
    show();
    clickRow(1);
    auto* details = controller->deviceViewController();
    ASSERT_TRUE(details);
    // The details consist of several panes, and the prefix field sits in just one of them, so it
    // is picked out by type.
    ScanDataModificationsViewController* modifications = nullptr;
    for (auto* pane : details->optionPanes()) {
        if (auto* typed = dynamic_cast<ScanDataModificationsViewController*>(pane)) {
            modifications = typed;
        }
    }
    ASSERT_TRUE(modifications);
    // Sent as key presses, so the field sees an edit by the user and the details count as changed.
    QTest::keyClicks(modifications->scanPrefixField(), "ID:");
    ASSERT_TRUE(details->isDeviceOptionChanged());

    env.manager->notifyObservers(Event::changedBluetoothState(platform::BleManagerState::poweredOn));
    // Removing the second device takes the list from five rows to four and moves the port from row
    // 4 to row 3, while the edited reader stays at row 1.
    std::erase(env.list->devices, other);
    env.manager->notifyObservers(Event::disconnected(other));
    ASSERT_EQ(list().numberOfRows(), 4);
    EXPECT_EQ(controller->deviceViewController(), details);
    EXPECT_EQ(list().selectedRow(), 1);
    EXPECT_EQ(modifications->scanPrefixField()->text(), "ID:");
    EXPECT_TRUE(details->isDeviceOptionChanged());
    EXPECT_TRUE(alerts.empty());

    // Row 3 is the port. The recorded alert is left unanswered, so the selection must still be on
    // the reader.
    clickRow(3);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Reader options were changed. Do you want to apply them?");
    EXPECT_EQ(list().selectedRow(), 1);
    EXPECT_EQ(controller->deviceViewController(), details);
}

// A click is two events, and a reload between them replaces the rows. The selection must not
// depend on the view that was pressed still being there at the release.
TEST_F(TovoViewControllerTest, AClickDuringAReloadStillSelectsTheRow) {
    connectedDevice("Reader");
    foundPort("/dev/ttyA");
    show();
    list().doItemsLayout();
    const QPoint at = list().visualRect(list().delegateObject()->index(1)).center();
    QTest::mousePress(list().viewport(), Qt::LeftButton, {}, at);
    // Found devices the list is behind on arrive between press and release.
    foundPort("/dev/ttyB");
    // Two ports but one event: the list is two behind and reloads. The new rows come below the
    // reader, so the same point still lies on row 1.
    env.manager->notifyObservers(Event::foundDevice(foundPort("/dev/ttyC")));
    QTest::mouseRelease(list().viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(list().selectedRow(), 1);
    ASSERT_TRUE(controller->deviceViewController());
    EXPECT_EQ(controller->deviceViewController()->device(), env.list->devices[0]);
}

// A device without restored options still needs setting up, so its details open at once. One whose
// options were restored is just listed and must not take the selection away.
TEST_F(TovoViewControllerTest, AFirstTimeDeviceIsSelectedAtOnceAndARestoredOneIsNot) {
    show();
    auto fresh = connectedDevice("Fresh");
    env.manager->notifyObservers(Event::connected(fresh));
    EXPECT_EQ(list().selectedRow(), 1);
    ASSERT_TRUE(controller->deviceViewController());
    EXPECT_EQ(controller->deviceViewController()->device(), fresh);
    EXPECT_TRUE(controller->aboutView()->isHidden());

    auto restored = connectedDevice("Restored");
    // This flag alone makes the difference between the two devices.
    restored->isOptionsRestored = true;
    env.manager->notifyObservers(Event::connected(restored));
    EXPECT_EQ(list().numberOfRows(), 4);
    EXPECT_EQ(list().selectedRow(), 1);
}

// Two devices and one event make the list reload, and the selection is put off until after it.
// "Other" takes row 1, so the announced device is expected at row 2.
TEST_F(TovoViewControllerTest, AFirstTimeDeviceTheListIsBehindOnIsSelectedHalfASecondLater) {
    show();
    connectedDevice("Other");
    auto fresh = connectedDevice("Fresh");
    env.manager->notifyObservers(Event::connected(fresh));
    // -1 means that no row is selected.
    EXPECT_EQ(list().selectedRow(), -1);
    advance(0.5);
    EXPECT_EQ(list().selectedRow(), 2);
}

// One set of tests covers both ways a new device reaches the list, combined with both answers. The
// answer is the index passed to the alert's finish().
struct ArrivalCase {
    std::string name;
    bool listBehind;  // the list reloads and selects half a second later
    size_t answer;    // 0 Apply, 1 Discard
};

class TovoViewControllerArrivalTest : public TovoViewControllerTest,
                                      public ::testing::WithParamInterface<ArrivalCase> {
protected:
    // Looks the pane up on each call, since the details may have been replaced in between. Gives
    // null if there are no details or they have no such pane.
    ScanDataModificationsViewController* modifications() {
        auto* details = controller->deviceViewController();
        for (auto* pane : details ? details->optionPanes() : std::vector<DeviceOptionsViewController*>{}) {
            if (auto* typed = dynamic_cast<ScanDataModificationsViewController*>(pane)) {
                return typed;
            }
        }
        return nullptr;
    }
    // A device without stored options connects: the window wants its details.
    std::shared_ptr<Device> arrive(const std::string& name) {
        if (GetParam().listBehind) {
            // This extra device is never announced, which leaves the list two behind and forces
            // the reload. It is marked as restored so that it is no candidate for selection
            // itself.
            connectedDevice(name + " too")->isOptionsRestored = true;
        }
        auto fresh = connectedDevice(name);
        env.manager->notifyObservers(Event::connected(fresh));
        // The reload case selects only after this delay. Waiting in the insert case too lets both
        // share the same expectations.
        advance(TovoViewController::reselectDelay);
        return fresh;
    }
};

// A new device would normally take over the details, but these hold edits that were not applied.
// The switch has to wait for the answer, and the answer must act on the edited device, not on the
// one that arrived.
TEST_P(TovoViewControllerArrivalTest, AFirstTimeDeviceAsksAboutUnappliedEditsBeforeItIsSelected) {
    auto reader = connectedDevice("Reader");
    show();
    clickRow(1);
    auto* details = controller->deviceViewController();
    ASSERT_TRUE(modifications());
    QTest::keyClicks(modifications()->scanPrefixField(), "ID:");
    ASSERT_TRUE(details->isDeviceOptionChanged());

    auto fresh = arrive("Fresh");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Reader options were changed. Do you want to apply them?");
    EXPECT_EQ(list().selectedRow(), 1);
    ASSERT_EQ(controller->deviceViewController(), details) << "the edits stay until the user answers";
    EXPECT_EQ(details->device(), reader);
    EXPECT_EQ(modifications()->scanPrefixField()->text(), "ID:");

    // Answering is left to the test, since the presenter only records the alert. Until this call
    // the window is held at the open question.
    alerts[0].finish(GetParam().answer, false);
    advance(1);
    // Apply (0) writes the typed "ID:" to the reader; Discard (1) leaves its prefix empty.
    EXPECT_EQ(reader->scanPrefix, GetParam().answer == 0 ? "ID:" : "") << "applied to the device that was edited";
    // The fallback is -2 because selectedRow() gives -1 when nothing is selected; with -1 here, a
    // missing row and a missing selection would compare as equal.
    EXPECT_EQ(list().selectedRow(), list().row(fresh->identifier()).value_or(-2)) << "then the new device is shown";
    ASSERT_TRUE(controller->deviceViewController());
    EXPECT_EQ(controller->deviceViewController()->device(), fresh);
    // Still one alert: moving on to the new device after the answer must not ask a second time.
    EXPECT_EQ(alerts.size(), 1u);
}

// The window has one question open at a time. A further arrival only changes which device is shown
// after the answer, so "Last" takes the place of "First".
TEST_P(TovoViewControllerArrivalTest, DevicesArrivingWhileTheQuestionIsOpenAreNotAskedAboutAgain) {
    connectedDevice("Reader");
    show();
    clickRow(1);
    ASSERT_TRUE(modifications());
    QTest::keyClicks(modifications()->scanPrefixField(), "ID:");
    arrive("First");
    ASSERT_EQ(alerts.size(), 1u);
    auto last = arrive("Last");
    // The second arrival neither adds an alert nor moves the selection from the edited reader.
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(list().selectedRow(), 1);

    alerts[0].finish(GetParam().answer, false);
    // Gives the switch that follows the answer time to finish, also where it goes through a
    // delayed selection.
    advance(1);
    ASSERT_TRUE(controller->deviceViewController());
    EXPECT_EQ(controller->deviceViewController()->device(), last) << "the newest arrival is shown";
    EXPECT_EQ(alerts.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, TovoViewControllerArrivalTest,
                         ::testing::Values(ArrivalCase{"InsertedApply", false, 0},
                                           ArrivalCase{"InsertedDiscard", false, 1},
                                           ArrivalCase{"ReloadedApply", true, 0},
                                           ArrivalCase{"ReloadedDiscard", true, 1}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TovoViewControllerTest, ConnectedRowsShowTheNameAndNoBatteryWithoutABatteryClient) {
    connectedDevice("Reader");
    show();
    auto* row = qobject_cast<ConnectedItemView*>(list().cellView(1));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->labelField()->text(), "Reader");
    // No battery client means no picture at all, which differs from a picture for an empty
    // battery.
    EXPECT_EQ(row->batteryImage(), std::nullopt);
    // Heights depend on the kind of row: 34 for a connected device and 24 for a header, against 40
    // for a found device.
    EXPECT_EQ(list().delegateObject()->heightOfRow(1), 34);
    EXPECT_EQ(list().delegateObject()->heightOfRow(0), 24);
}

TEST_F(TovoViewControllerTest, TheFirstDeviceKeepsTheWindowsSizeAndALongNameIsElidedWithAToolTip) {
    const std::string port = "/dev/serial/by-id/usb-Pexor_Technologies_T71_Batch_Scanner_0123456789ABCDEF-if00-port0";
    auto found = foundPort(port);
    show();
    // As narrow as the window may be, as the first launch may place it
    // beside the script manager.
    controller->resize(controller->minimumSizeHint().width(), controller->height());
    settle();
    // Measured after the window was narrowed, so any widening by the new row or its details shows
    // up at the end.
    const int before = controller->width();
    const std::string name = "Pexor T71 batch scanner on the second shelf by the north gate of the loading bay";
    auto device = connectedDevice(name);
    env.manager->notifyObservers(Event::connected(device));
    settle();
    const auto at = list().row(device->identifier());
    ASSERT_TRUE(at);
    clickRow(*at);
    settle();
    ASSERT_TRUE(controller->deviceViewController());
    // Wider, it would reach over the window placed beside it; taller details
    // may still lengthen it.
    EXPECT_EQ(controller->width(), before);

    auto* row = qobject_cast<ConnectedItemView*>(list().cellView(*at));
    ASSERT_TRUE(row);
    auto* label = row->labelField();
    EXPECT_EQ(label->text().toStdString(), name);
    EXPECT_EQ(label->toolTip().toStdString(), name);
    // text() keeps the whole name and only shownText() is shortened, so code that reads the label
    // still gets the full name.
    EXPECT_NE(label->shownText().toStdString(), name);
    // 0x2026 is the ellipsis character, which shows that the name was elided and not just cut off
    // at the edge.
    EXPECT_TRUE(label->shownText().contains(QChar(0x2026))) << label->shownText().toStdString();
    // The row's right edge is converted to the list's coordinates before it is compared with the
    // viewport; one pixel of tolerance is allowed.
    EXPECT_LE(row->mapTo(&list(), QPoint(row->width(), 0)).x(), list().viewport()->width() + 1) << "inside the list";

    const auto foundAt = list().row(found->identifier());
    ASSERT_TRUE(foundAt);
    auto* foundRow = qobject_cast<FoundItemView*>(list().cellView(*foundAt));
    ASSERT_TRUE(foundRow);
    EXPECT_EQ(foundRow->labelField()->text().toStdString(), port);
    EXPECT_TRUE(foundRow->labelField()->shownText().contains(QChar(0x2026)));
    // A found row's tool tip starts with the full label on a line of its own and goes on with the
    // device's details.
    EXPECT_TRUE(foundRow->labelField()->toolTip().startsWith(QString::fromStdString(port + "\n")));
}

// The level a device's battery client reads reaches its row, at the latest
// one read period after the device reported it.
TEST_F(TovoViewControllerTest, AConnectedRowShowsTheBatteryLevelTheDeviceReportsWithinOneReadPeriod) {
    peers::BleSerialPeer::Layout layout;
    layout.name = "T71";
    layout.service = *platform::BleUuid::fromString("46409be5-6967-4557-8e70-784e1e55263b");
    layout.notifyCharacteristic = *platform::BleUuid::fromString("720330f4-1db7-4fd7-ae5a-87e5bd942880");
    layout.writeCharacteristic = *platform::BleUuid::fromString("708346f9-2a8f-4df6-aba8-b94625aede49");
    // The peer starts at 87, so the first picture already has a known level behind it before the
    // test changes it.
    layout.extraServices.push_back(peers::BleSerialPeer::batteryService(platform::Data{87}));
    peers::BleSerialPeer peer(world, layout);
    // Connected as discovery connects it: the link first, then the device.
    auto found = kx::Central::sharedInstance()->retrievePeripherals({peer.device()->identifier()});
    ASSERT_EQ(found.size(), 1u);
    std::optional<platform::Result<void>> linked;
    found[0]->connect(5.0, [&](platform::Result<void> result) { linked = result; });
    // The link completes through the main queue, so the test runs the queue until the result is
    // there. The transport is created only after that.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return linked.has_value(); }));
    auto transport = BLETransport::create<PexorT71Transport>(found[0]);
    std::optional<platform::Result<void>> opened;
    transport->connect([&](platform::Result<void> result) { opened = result; });
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->has_value());
    auto info = std::make_shared<ui_testing::StubDeviceInfo>(*transport->identifier(), DeviceType::serialPort, "T71");
    auto device = DeviceFactory::createDevice(info, transport, true);
    ASSERT_TRUE(device);
    env.list->devices.push_back(device);
    // Gives the battery client time for its first reading before the window builds the row.
    advance(0.5);
    show();
    // A row shows a picture and not a number, so levels are compared through the same index
    // function the row's picture is chosen with.
    const auto imageFor = [](int64_t level) {
        return ConnectedItemView::batteryImageIndex(level, TovoImages::batteryImages().size());
    };
    auto* row = qobject_cast<ConnectedItemView*>(list().cellView(1));
    ASSERT_TRUE(row);
    ASSERT_EQ(row->batteryImage(), imageFor(87));

    // 0x180F and 0x2A19 are the standard Bluetooth battery service and its level characteristic.
    peer.device()->setValue(platform::BleUuid::from16(0x180F), platform::BleUuid::from16(0x2A19), platform::Data{15});
    advance(CarrowinDeviceManager::batteryPollTimeout());
    row = qobject_cast<ConnectedItemView*>(list().cellView(1));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->batteryImage(), imageFor(15));
    // Guards the test itself: if 87 and 15 shared a picture, the check above would pass without
    // any update.
    EXPECT_NE(imageFor(15), imageFor(87));
    // The stub list outlives this function and the peer does not, so the device is taken out here
    // and the window closed while the peer still exists.
    env.list->devices.clear();
    controller->hide();
    settle();
}

// The terminal as the window reaches it: made by the manager on first use.
struct TerminalHandle final : WindowControllerHandle {
    void showWindow() override { ++shown; }
    bool isWindowVisible() const override { return shown > 0; }
    void close() override {}
    int shown = 0;
};

TEST_F(TovoViewControllerTest, TheTerminalButtonOpensTheManagersTerminal) {
    auto terminal = std::make_shared<TerminalHandle>();
    // The source hands out the same handle each time, so the count on it belongs to the window the
    // button opened.
    env.manager->setTerminalWindowControllerSource([terminal] { return terminal; });
    show();
    EXPECT_EQ(controller->terminalButton()->text(), "Terminal…");
    QTest::mouseClick(controller->terminalButton(), Qt::LeftButton);
    EXPECT_EQ(terminal->shown, 1);
}

TEST_F(TovoViewControllerTest, ABadTagOnlyLogs) {
    // The capture has to exist before the call, or the line would be logged unseen.
    carrowin::testing::KxLogCapture log;
    // Tag 36 matches no device the window can create, so the call ends in the log line and the
    // stub's list stays empty.
    controller->createDevice(36, "Bad device");
    EXPECT_TRUE(log.contains("[tovo] bad tag: 36 for Bad device"));
    EXPECT_TRUE(env.list->devices.empty());
}

TEST_F(TovoViewControllerTest, TheAddMenuOffersThePickerAndAReloadThatReachTheList) {
    show();
    auto* menu = controller->addDevice(controller->addButton());
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Discover Bluetooth SPP scanner", "-", "Reload found devices"}));
    // Triggering from code leaves the menu open, so the same menu serves for both actions.
    item(menu, "Discover Bluetooth SPP scanner")->trigger();
    item(menu, "Reload found devices")->trigger();
    EXPECT_EQ(env.list->resets, 1);
    ASSERT_EQ(env.list->pickerHandles.size(), 1u);
    // The list receives only a weak pointer, so it must still be alive after the action has
    // returned for the picker to find its window.
    EXPECT_FALSE(env.list->pickerHandles[0].expired()) << "the window is the picker's handle";
    menu->close();
    // Without a button to open at there is no menu.
    EXPECT_EQ(controller->addDevice(nullptr), nullptr);
}

struct VersionCase {
    std::string name;
    std::optional<std::string> shortVersion;
    std::optional<std::string> build;
    std::string line;
};

// Needs neither window nor manager, since the version line is made by a static function from its
// two arguments.
class TovoViewControllerVersionTest : public ::testing::TestWithParam<VersionCase> {};

// Short version and build are joined without a space, so "2.1" and "57" give "Version 2.1(57)". If
// either is missing the line is empty, not half filled.
TEST_P(TovoViewControllerVersionTest, WritesTheVersionLine) {
    EXPECT_EQ(TovoViewController::versionLine(GetParam().shortVersion, GetParam().build), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Lines, TovoViewControllerVersionTest,
                         ::testing::Values(VersionCase{"BothParts", "2.1", "57", "Version 2.1(57)"},
                                           VersionCase{"NoBuildGivesEmpty", "2.1", std::nullopt, ""},
                                           VersionCase{"NoShortVersionGivesEmpty", std::nullopt, "57", ""}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tovo_view_controller_tests
}  // namespace tovo
