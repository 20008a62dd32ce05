/*
 * Launches the application delegate on a fake device list, volatile defaults and a temporary
 * folder, and checks what start-up, the menus and quitting do to windows, settings and devices.
 * launch() builds the application and runs the delegate's start-up; the tests then work through
 * the shared pointers the fixture keeps. Time is a manual clock: a test advances it and then runs
 * the main queue, so that due work happens without waiting. Window placement and the application
 * folder are tested without a delegate.
 */
#include "Brindle/AppDelegate.hpp"
#include "Brindle/ApplicationFolder.hpp"
#include "Brindle/Controllers/ActivityLog.hpp"
#include "Brindle/Controllers/FirstLaunchPlacement.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/SerialTestLoop.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestApplication.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/CarrowinFoundation/TimeoutHandler.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/RestorableWindowController.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"

#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace {

using brindle::AppDelegate;

using namespace brindle::testing;

// Tests of the delegate share this set-up but launch by themselves, because many have to store
// settings first. The welcome and quit callbacks are replaced by counters.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        defaults = platform::UserDefaults::makeVolatile();
        platform::UserDefaults::setStandard(defaults);
    }
    // Pending work is settled first, while the objects it may use are still alive. The log file is
    // then flushed and the shared logger taken away before the members, and with them the
    // temporary folder, are destroyed.
    void TearDown() override {
        platform::testing::settle();
        if (manager && manager->logger()) {
            manager->logger()->flushCurrentFile();
        }
        kx::setSharedLogger(nullptr);
    }

    // May be called several times in one test. Each call makes a new manager and delegate, while
    // the defaults, the folder, the device list and both counters carry over from the call before.
    void launch() {
        manager = makeManager(defaults, list);
        TestApplication app(manager, defaults, folder.path(), [this] { ++welcomes; }, [this] { ++quits; });
        // The TestApplication is local and ends with this function, so the fixture takes its own
        // shares of the objects the tests need.
        scripts = app.scripts;
        log = app.log;
        delegate = app.delegate;
        delegate->applicationDidFinishLaunching();
    }
    // Marks the first launch as done before launching, which leads to the start-up path that opens
    // no welcome and goes by the stored window flags.
    void laterLaunch() {
        defaults->set(AppDelegate::firstLaunchKey, platform::Value(false));
        launch();
    }
    // The item of that title in any of the bar's menus.
    static QAction* menuItem(const QMenuBar& bar, const QString& title) {
        // Looks one level deep: an item inside a submenu is not found. A bar entry without a menu
        // counts as an empty list, and the result is null when no title matches, so callers check
        // it before use.
        for (auto* menu : bar.actions()) {
            for (auto* action : menu->menu() ? menu->menu()->actions() : QList<QAction*>{}) {
                if (action->text() == title) {
                    return action;
                }
            }
        }
        return nullptr;
    }

    // Declared first so that the manual clock is in force before the other members are made and
    // until after they are destroyed, as members are destroyed in reverse order.
    platform::testing::ManualClockScope clock;
    TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<FakeDeviceList> list = std::make_shared<FakeDeviceList>();
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::shared_ptr<brindle::ScriptManager> scripts;
    std::shared_ptr<brindle::ActivityLog> log;
    std::shared_ptr<AppDelegate> delegate;
    int welcomes = 0;
    int quits = 0;
};

TEST_F(AppDelegateTest, StartUpWiresLoggerDiscoveryObserversAndActiveScript) {
    // Stored before launch(), because the active script is picked during start-up. Without a
    // stored name the choice is "Scan Alert", as the next test shows.
    defaults->set(brindle::ScriptManager::activeScriptNameKey, platform::Value(std::string("Post scan + the Tab key")));
    launch();
    ASSERT_TRUE(manager->logger());
    EXPECT_EQ(manager->logger()->folderURL(), folder.path() / "Logs");
    EXPECT_EQ(manager->logger()->daysToKeepLogFiles(), 3) << "2 asked, the logger keeps at least 3";
    EXPECT_TRUE(manager->isDeviceScanningStarted());
    EXPECT_TRUE(manager->batteryServiceEnabled());
    EXPECT_TRUE(manager->showWarningForOneDataType.load());
    EXPECT_EQ(manager->soundsFolderUrl(), folder.path() / "Sounds");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "Sounds"));
    EXPECT_EQ(manager->eventObserverCount(), 4u) << "delegate, activity log, script store, device-manager window";
    ASSERT_TRUE(scripts->activeScript());
    EXPECT_EQ(scripts->activeScript()->name(), "Post scan + the Tab key");
}

TEST_F(AppDelegateTest, WithoutStoredNameScanAlertBecomesActive) {
    launch();
    ASSERT_TRUE(scripts->activeScript());
    EXPECT_EQ(scripts->activeScript()->name(), "Scan Alert");
}

TEST_F(AppDelegateTest, FirstLaunchPlacesThreeWindowsAndOpensTheWelcome) {
    launch();
    EXPECT_TRUE(delegate->deviceManagerWindow().isWindowVisible());
    EXPECT_TRUE(scripts->windowController().isWindowVisible());
    EXPECT_TRUE(log->windowController().isWindowVisible());
    EXPECT_EQ(welcomes, 1);
    // The fallback is true, the opposite of what is expected, so a key that was never written
    // fails the check.
    EXPECT_EQ(defaults->value<bool>(AppDelegate::firstLaunchKey, true), false);
    // The window is already open, so no delayed show is booked.
    EXPECT_FALSE(delegate->showDeviceManagerOnStartTimer());
}

// One screen to place the windows on. The name becomes part of the test's name, for which
// GoogleTest accepts letters, digits and underscores but no spaces.
struct ScreenCase {
    std::string name;
    QRect available;
};

class FirstLaunchPlacementTest : public ::testing::TestWithParam<ScreenCase> {};

// Frame sizes with a title bar: the device manager, the script manager and
// the activity log as the application makes them, with their smallest sizes.
TEST_P(FirstLaunchPlacementTest, EveryFrameLiesInsideTheAvailableAreaAndNoneOverlaps) {
    using brindle::FirstLaunchPlacement;
    const QRect available = GetParam().available;
    // Each pair holds the wanted size and the smallest size. Side by side with margins of 10, the
    // wanted widths need 10 + 800 + 820 + 10 = 1640, more than 1600, so even the wide screen here
    // forces some window to give way. The smallest widths need 10 + 720 + 520 + 10 = 1260 and fit
    // into 1366.
    const auto frames = FirstLaunchPlacement::frames(available, {QSize(800, 524), QSize(720, 300)},
                                                     {QSize(820, 544), QSize(520, 330)},
                                                     {QSize(520, 324), QSize(300, 150)});
    for (const auto& frame : {frames.deviceManager, frames.scriptManager, frames.activityLog}) {
        EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                               << frame.height();
    }
    EXPECT_EQ(frames.deviceManager.topLeft(), available.topLeft() + QPoint(10, 10));
    EXPECT_EQ(frames.scriptManager.top(), available.top() + 10);
    // QRect::right() is left + width - 1, so edges are compared with edges: on an area 1600 wide
    // starting at 0 the right edge is 1599 and the frame's must be 1589.
    EXPECT_EQ(frames.scriptManager.right(), available.right() - 10);
    EXPECT_EQ(frames.activityLog.bottomRight(), available.bottomRight() - QPoint(5, 5))
        << "above a panel at the bottom, not under it";
    EXPECT_FALSE(frames.deviceManager.intersects(frames.scriptManager));
    EXPECT_FALSE(frames.scriptManager.intersects(frames.activityLog));
    EXPECT_FALSE(frames.deviceManager.intersects(frames.activityLog));
    // Shrinking must stop at the smallest sizes: 720 is the device manager's least width and 330
    // the script manager's least height.
    EXPECT_GE(frames.deviceManager.width(), 720);
    EXPECT_GE(frames.scriptManager.height(), 330);
}

// The last two areas do not start at 0,0. A placement that used the width and height but forgot
// the origin would put frames under the top panel or on the neighboring screen.
INSTANTIATE_TEST_SUITE_P(Screens, FirstLaunchPlacementTest,
                         ::testing::Values(ScreenCase{"Wide1600x1000", QRect(0, 0, 1600, 1000)},
                                           ScreenCase{"Laptop1366x768WithABottomPanel", QRect(0, 0, 1366, 736)},
                                           ScreenCase{"PanelAtTheTop", QRect(0, 28, 1366, 740)},
                                           ScreenCase{"RightOfAnotherScreen", QRect(1920, 0, 1600, 1000)}),
                         [](const auto& info) { return info.param.name; });

// Here nothing has to shrink: 1640 of 1920 is enough for the widths, and the right-hand column
// needs 10 + 544 + 324 + 5 = 883 of 1080 for its heights.
TEST(FirstLaunchPlacementSizesTest, AWideScreenKeepsTheWantedSizes) {
    const auto frames = brindle::FirstLaunchPlacement::frames(QRect(0, 0, 1920, 1080), {QSize(800, 524), QSize(720, 300)},
                                                              {QSize(820, 544), QSize(520, 330)},
                                                              {QSize(520, 324), QSize(300, 150)});
    EXPECT_EQ(frames.deviceManager.size(), QSize(800, 524));
    EXPECT_EQ(frames.scriptManager.size(), QSize(820, 544));
    EXPECT_EQ(frames.activityLog.size(), QSize(520, 324));
}

TEST_F(AppDelegateTest, LaterLaunchShowsTheDeviceManagerFifteenSecondsLater) {
    laterLaunch();
    EXPECT_EQ(welcomes, 0);
    EXPECT_TRUE(log->windowController().isWindowVisible());
    EXPECT_FALSE(scripts->windowController().isWindowVisible());
    EXPECT_FALSE(delegate->deviceManagerWindow().isWindowVisible());
    // Stops just short of the fifteen seconds; the next step brings the total to 15.1. The queue
    // is drained after each step, so a timer that fired too early would show the window at the
    // first check.
    clock.advance(14.9);
    platform::testing::drainMainQueue();
    EXPECT_FALSE(delegate->deviceManagerWindow().isWindowVisible());
    clock.advance(0.2);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(delegate->deviceManagerWindow().isWindowVisible());
}

TEST_F(AppDelegateTest, AConnectionBeforeFifteenSecondsCancelsTheDelayedShow) {
    // A disconnection cancels the delayed show just as a connection does, so both kinds go through
    // the same steps.
    for (auto kind : {tovo::Event::Kind::connected, tovo::Event::Kind::disconnected}) {
        laterLaunch();
        clock.advance(5);
        auto device = makeDevice("Scanner");
        manager->notifyObservers(kind == tovo::Event::Kind::connected ? tovo::Event::connected(device)
                                                                      : tovo::Event::disconnected(device));
        // 5 + 20 = 25 seconds, well past the moment at which the window would have opened. The
        // timer object is still there afterwards, in its cancelled state.
        clock.advance(20);
        platform::testing::drainMainQueue();
        EXPECT_FALSE(delegate->deviceManagerWindow().isWindowVisible());
        EXPECT_TRUE(delegate->showDeviceManagerOnStartTimer()->isCancelled());
    }
}

TEST_F(AppDelegateTest, StoredWindowFlagsDecideTheLaterLaunch) {
    // The first row of members is what gets stored, the second what the launch must do with it.
    struct Case {
        bool restoreDevices, showDevices, restoreScripts, showActivity;
        bool devicesAtOnce, timer, scriptsShown, activityShown;
    };
    // The second case shows which flag wins: with both restore and show set for the device
    // manager, its window opens at once and no timer is made. Show alone, as in the last case,
    // books the timer and leaves the window closed.
    const Case cases[] = {
        {true, false, false, true, true, false, false, true},
        {true, true, false, true, true, false, false, true},
        {false, false, true, false, false, false, true, false},
        {false, true, false, false, false, true, false, false},
    };
    for (const auto& c : cases) {
        defaults->set(AppDelegate::restoreDeviceManagerOnStartKey, platform::Value(c.restoreDevices));
        defaults->set(AppDelegate::showDeviceManagerOnStartKey, platform::Value(c.showDevices));
        defaults->set(AppDelegate::restoreScriptManagerOnStartKey, platform::Value(c.restoreScripts));
        defaults->set(AppDelegate::showActivityLogOnStartKey, platform::Value(c.showActivity));
        laterLaunch();
        EXPECT_EQ(delegate->deviceManagerWindow().isWindowVisible(), c.devicesAtOnce);
        EXPECT_EQ(delegate->showDeviceManagerOnStartTimer() != nullptr, c.timer);
        EXPECT_EQ(scripts->windowController().isWindowVisible(), c.scriptsShown);
        EXPECT_EQ(log->windowController().isWindowVisible(), c.activityShown);
        // Closes what this case may have opened before the next one launches again.
        log->setVisible(false);
        scripts->windowController().close();
        delegate->deviceManagerWindow().close();
    }
}

TEST_F(AppDelegateTest, QuitRecordsWhichWindowsWereOpen) {
    laterLaunch();
    // Opens the window without waiting for the timer, so that at quitting one of the two recorded
    // windows is open and the other closed.
    delegate->showDeviceManager();
    delegate->applicationWillTerminate();
    EXPECT_TRUE(defaults->value<bool>(AppDelegate::restoreDeviceManagerOnStartKey, false));
    // Both reads use a fallback opposite to the expected value, so a flag that was not written
    // cannot pass as a recorded one.
    EXPECT_FALSE(defaults->value<bool>(AppDelegate::restoreScriptManagerOnStartKey, true));
    // Start-up leaves four observers; at termination the delegate drops out and three remain.
    EXPECT_EQ(manager->eventObserverCount(), 3u) << "activity log, script store, the open device-manager window";
}

TEST_F(AppDelegateTest, QuitWaitsForTheAnswerAboutChangedOptionsThenQuitsWithoutAskingAgain) {
    // Either answer has to end in a quit; the answer decides about the options, not about leaving.
    for (bool apply : {true, false}) {
        SCOPED_TRACE(apply ? "apply" : "discard");
        laterLaunch();
        auto pane = std::make_shared<ChangedOptionsPane>(makeDevice("Reader"));
        manager->setDeviceOptionsPaneSource([pane] { return pane; });
        std::vector<std::function<void(bool)>> answers;
        // Keeps the answer callback instead of calling it, so the test can look at the state in
        // which the question is still open.
        manager->showPromptHandler([&](const std::string&, const std::optional<std::string>&, const std::string&,
                                       const std::string&, std::function<void(bool)> answer) {
            answers.push_back(std::move(answer));
        });
        // The counter belongs to the fixture and still holds the quit of the first pass.
        quits = 0;
        delegate->terminate();
        platform::testing::drainMainQueue();
        EXPECT_EQ(quits, 0) << "the first quit request is held";
        ASSERT_EQ(answers.size(), 1u);
        answers[0](apply);
        platform::testing::drainMainQueue();
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(answers.size(), 1u) << "asked once";
    }
}

TEST_F(AppDelegateTest, QuitWithNothingChangedQuitsAtOnce) {
    laterLaunch();
    delegate->terminate();
    // The queue is not drained first: with no question to ask, the quit has to happen inside
    // terminate() itself.
    EXPECT_EQ(quits, 1);
}

TEST_F(AppDelegateTest, DeveloperItemsFollowTheSetting) {
    for (bool developer : {false, true}) {
        // Set before the launch and the menu's building. Turning it on adds a separator and three
        // items, and turning it off leaves no trailing separator.
        defaults->set(AppDelegate::showDeveloperMenuKey, platform::Value(developer));
        laterLaunch();
        QMenuBar bar;
        delegate->buildMenu(bar);
        QMenu* devices = nullptr;
        for (auto* action : bar.actions()) {
            if (action->text() == "Devices") {
                devices = action->menu();
            }
        }
        ASSERT_NE(devices, nullptr);
        QStringList titles;
        for (auto* action : devices->actions()) {
            titles << (action->isSeparator() ? QString("-") : action->text());
        }
        if (developer) {
            EXPECT_EQ(titles,
                      (QStringList{"Device Manager", "Trigger Reading", "-", "Terminal", "TEST", "Create Device"}));
            // The separator counts as an action, so index 4 is "TEST": Device Manager 0, Trigger
            // Reading 1, separator 2, Terminal 3.
            EXPECT_EQ(devices->actions()[4]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X));
        } else {
            EXPECT_EQ(titles, (QStringList{"Device Manager", "Trigger Reading"}));
        }
    }
}

TEST_F(AppDelegateTest, TerminalItemOpensTheManagersTerminal) {
    defaults->set(AppDelegate::showDeveloperMenuKey, platform::Value(true));
    laterLaunch();
    QMenuBar bar;
    delegate->buildMenu(bar);
    QAction* terminal = menuItem(bar, "Terminal");
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
    // Triggering the item stands for the user's click. The window is then fetched from the
    // manager, which shows that the item opens the manager's own terminal.
    terminal->trigger();
    auto window = manager->terminalWindowController();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isWindowVisible());
    window->close();
}

TEST_F(AppDelegateTest, CreateDeviceOffersEveryTypeTaggedWithItsRawValueAndMakesIt) {
    defaults->set(AppDelegate::showDeveloperMenuKey, platform::Value(true));
    laterLaunch();
    QMenuBar bar;
    delegate->buildMenu(bar);
    auto* item = menuItem(bar, "Create Device");
    ASSERT_TRUE(item && item->menu());
    QMenu* create = item->menu();
    const auto& types = tovo::allDeviceTypes();
    ASSERT_EQ(create->actions().size(), static_cast<qsizetype>(types.size()));
    // The items must follow the order of allDeviceTypes(), because text and tag are compared index
    // by index.
    for (size_t i = 0; i < types.size(); ++i) {
        auto* each = create->actions()[static_cast<qsizetype>(i)];
        EXPECT_EQ(each->text().toStdString(), std::string(tovo::description(types[i])));
        EXPECT_EQ(each->data().toLongLong(), static_cast<qlonglong>(types[i]));
    }
    // The second item, not the first, so a menu that made the first type whatever was chosen would
    // fail.
    create->actions()[1]->trigger();
    ASSERT_EQ(list->devices.size(), 1u);
    EXPECT_EQ(list->devices[0]->deviceType(), types[1]);
}

// A device that records the readings it is asked for.
class TriggerableDevice final : public tovo::Device {
public:
    // The journal belongs to the caller and is shared by several devices; it has to live for as
    // long as readings can be triggered.
    TriggerableDevice(std::string name, bool barcode, bool rfid, std::vector<std::string>* journal)
        : Device(name, name, nullptr), barcode_(barcode), rfid_(rfid), journal_(journal) {}
    bool canTriggerReading(tovo::TriggerReadType type) const override {
        // A type other than barcode gets the RFID answer.
        return type == tovo::TriggerReadType::barcode ? barcode_ : rfid_;
    }
    void triggerReading(tovo::TriggerReadType type) override {
        journal_->push_back(name() + " " + std::string(tovo::description(type)));
    }

private:
    bool barcode_;
    bool rfid_;
    std::vector<std::string>* journal_;
};

TEST_F(AppDelegateTest, TriggerReadingItemsNameTheConnectedDevicesWhenTheMenuOpens) {
    laterLaunch();
    QMenuBar bar;
    delegate->buildMenu(bar);
    auto* item = menuItem(bar, "Trigger Reading");
    ASSERT_TRUE(item && item->menu());
    QMenu* trigger = item->menu();
    const auto titles = [&] {
        // The items are made when the menu is about to show, so the signal is sent by hand in
        // place of opening a popup. This may replace the actions, so they have to be fetched again
        // after each call.
        emit trigger->aboutToShow();
        QStringList found;
        for (auto* action : trigger->actions()) {
            found << action->text() + (action->isEnabled() ? "" : " (disabled)");
        }
        return found;
    };
    EXPECT_EQ(titles(), QStringList{"No Device (disabled)"});

    // Reader can do both kinds and gives two labels, Gun gives one and Meter none, which makes the
    // three labels checked below.
    std::vector<std::string> triggered;
    list->devices = {tovo::Device::make<TriggerableDevice>("Reader", true, true, &triggered),
                     tovo::Device::make<TriggerableDevice>("Gun", true, false, &triggered),
                     tovo::Device::make<TriggerableDevice>("Meter", false, false, &triggered)};
    const auto labels = manager->menuLabelTriggers();
    ASSERT_EQ(labels.size(), 3u);
    QStringList expected;
    for (const auto& label : labels) {
        expected << QString::fromStdString(label);
    }
    EXPECT_EQ(titles(), expected) << "one item per label, none for a device that cannot be triggered";
    // The items are triggered first and the labels second, in the same order. That gives 3 + 3 = 6
    // journal entries, and the two halves must be equal.
    for (auto* action : trigger->actions()) {
        action->trigger();
    }
    for (const auto& label : labels) {
        manager->triggerReading(label);
    }
    ASSERT_EQ(triggered.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(triggered.begin(), triggered.begin() + 3),
              std::vector<std::string>(triggered.begin() + 3, triggered.end()))
        << "an item triggers what its label triggers";
}

// The developer menu's serial test, on the manual clock: one "G" and
// carriage return per half second, for 30 seconds or until the device
// leaves the connected state.
TEST_F(AppDelegateTest, SerialTestSendsEveryHalfSecondWhileTheDeviceStaysConnected) {
    struct Case {
        size_t disconnectAfter;
        size_t sends;
    };
    // The count of sends starts at 1, so a disconnectAfter of 0 matches no turn and the device
    // stays connected: 30 seconds at one send per half second are 60 sends. With 3 the device
    // leaves after the third send and no fourth may follow.
    for (const auto& c : {Case{0, 60}, Case{3, 3}}) {
        SCOPED_TRACE(c.disconnectAfter);
        laterLaunch();
        auto transport = tovo::peers::ScriptedTransport::create();
        auto device = tovo::Device::make<tovo::Device>("usbserial", std::string("usbserial"), transport);
        device->setState(tovo::ConnectionState::connected);
        list->devices = {device};
        // Drains the queue before counting, so that a send which is already due is included.
        const auto sends = [&] {
            platform::testing::drainMainQueue();
            return transport->written().size();
        };
        delegate->test();
        for (size_t expected = 1; expected <= c.sends; ++expected) {
            // The send is awaited before the clock moves, so each turn is matched with one step of
            // time. The first one comes without any advance.
            ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return sends() == expected; })) << expected;
            if (expected == c.disconnectAfter) {
                device->setState(tovo::ConnectionState::disconnected);
            }
            clock.advance(brindle::SerialTestLoop::interval);
        }
        // Whatever turn is still booked finds the loop over.
        for (int i = 0; i < 6; ++i) {
            clock.advance(brindle::SerialTestLoop::interval);
            // The condition is never met, so the call runs the queue for its full 0.02 seconds and
            // gives a stray send the chance to show up in the count below.
            platform::testing::runMainQueueUntil([] { return false; }, 0.02);
        }
        const auto written = transport->written();
        EXPECT_EQ(written.size(), c.sends);
        EXPECT_EQ(written.front(), (platform::Data{0x47, 0x0D}));
        // The list is shared by both passes, so this pass's device must not be found by the next
        // one.
        list->devices.clear();
    }
}

TEST_F(AppDelegateTest, SerialTestWithoutAUsbserialDeviceDoesNothing) {
    laterLaunch();
    auto transport = tovo::peers::ScriptedTransport::create();
    // The device is connected and could be written to, so an empty transport shows that the test
    // passed it over because it is not the "usbserial" one.
    list->devices = {tovo::Device::make<tovo::Device>("other", std::string("Other"), transport)};
    list->devices[0]->setState(tovo::ConnectionState::connected);
    delegate->test();
    for (int i = 0; i < 4; ++i) {
        clock.advance(brindle::SerialTestLoop::interval);
        platform::testing::runMainQueueUntil([] { return false; }, 0.02);
    }
    EXPECT_TRUE(transport->written().empty());
}

TEST(ApplicationFolderTest, SandboxDropsTheProductFolder) {
    TemporaryFolder folder;
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    // The second argument decides whether the folder is made: "Sounds" exists after the call,
    // while for "Logs" just the path comes back.
    EXPECT_EQ(brindle::ApplicationFolder::url("Sounds", true), folder.path() / "Brindle" / "Sounds");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "Brindle" / "Sounds"));
    EXPECT_EQ(brindle::ApplicationFolder::url("Logs", false), folder.path() / "Brindle" / "Logs");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Brindle" / "Logs"));
    ::setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
    EXPECT_TRUE(brindle::ApplicationFolder::isRunningInSandbox());
    // With the container variable set, the path goes straight from the data folder to
    // "UserScripts", without the "Brindle" level in between.
    EXPECT_EQ(brindle::ApplicationFolder::url("UserScripts", false), folder.path() / "UserScripts");
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
}

}  // namespace
