/*
 * Runs the application inside the test process with a scanner on a pseudo-terminal and follows a
 * typed barcode to the user script's output file or the activity log. The first fixture connects
 * the port's device by hand; the second launches the real device list and lets it find the port
 * through an enumerator and a watched folder that the tests control. A test first prepares the
 * stored settings and ports, then launches, then pumps the main queue until a condition holds.
 * Defaults, logger, device-list factory and radio are process-wide, so teardown has to put them
 * back before another launch in the same process.
 */
#include "Brindle/AppDelegate.hpp"
#include "Brindle/Controllers/ActivityLog.hpp"
#include "Brindle/Controllers/ActivityLogView.hpp"
#include "Brindle/Controllers/HeadlessDesktopActions.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/PtyScannerDevice.hpp"
#include "Brindle/Tests/ScanScriptFixtures.hpp"
#include "Brindle/Tests/TestApplication.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Tovo/Sources/DeviceInfoOptionsSource.hpp"
#include "Tovo/Sources/DeviceListImpl.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Transports/BLETransportHooks.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Kx/Bluetooth/Central.hpp"
#include "Kx/UI/KxPopupMenu.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"
#include "Tovo/UI/ConnectedItemView.hpp"
#include "Tovo/UI/DeviceListView.hpp"
#include "Tovo/UI/FoundItemView.hpp"
#include "Tovo/UI/TovoViewController.hpp"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace brindle::testing;

// The application's start-up with a scanner on a pseudo-terminal: the scan
// travels from the port through the device, the post-scan queue and the
// manager's delivery into the user's script, which writes it to a file.
// Discovery is not there yet, so the test connects the port's device itself
// and reports it to the manager as the connection step would.
class EndToEndTest : public LaunchedApplicationTest {};

// Connects by hand, types one barcode and expects it both in the script's file and in the journal.
// The script and the journal are fed on the way from the same scan, so a missing file with a
// present journal line points at the script side.
TEST_F(EndToEndTest, ScanFromAPtyScannerReachesTheUserScript) {
    const auto output = folder.path() / "scan.txt";
    launchWithScript("Write Scan", writeScanScript(output));
    auto scripts = app->scripts;
    auto log = app->log;
    auto delegate = app->delegate;
    ASSERT_EQ(scripts->activeScript()->name(), "Write Scan");

    // The peer plays the scanner's end of the pseudo-terminal and has to outlive the device that
    // connectPtyScanner opens on the other end.
    tovo::peers::SerialScannerPeer peer;
    auto device = connectPtyScanner(peer, manager, *list);
    ASSERT_TRUE(device);
    auto transport = device->transport();

    // The content is compared as well as the file's existence, since the file can be there before
    // the digits have been written. The bytes pass through a real pty, so the wait pumps the main
    // queue instead of expecting the result at once.
    peer.typeBarcode("4006381333931");
    ASSERT_TRUE(platform::testing::runMainQueueUntil(
        [&] { return std::filesystem::exists(output) && readFile(output) == "4006381333931"; }));
    // Runs what is still queued, so that the journal text read next also holds lines added after
    // the script wrote its file.
    platform::testing::drainMainQueue();
    const auto journal = log->view()->plainText();
    EXPECT_TRUE(journal.contains("Pty Scanner connected"));
    EXPECT_TRUE(journal.contains("Scan: 4006381333931"));
    EXPECT_FALSE(journal.contains("Script failed"));

    // The completion writes to this local by reference, so the test waits for it here before going
    // on to quit the application.
    bool closed = false;
    transport->disconnect([&](platform::Result<void>) { closed = true; });
    platform::testing::runMainQueueUntil([&] { return closed; });
    platform::testing::drainMainQueue();
    // The quit is called on the delegate directly. The log file is flushed after it, so that lines
    // written during the quit are included.
    delegate->applicationWillTerminate();
    manager->logger()->flushCurrentFile();
}

// The application as main() assembles it: the real device list installed as
// the default, found through a serial enumeration and a hot-plug folder that
// point at a pseudo-terminal scanner. The clock is manual; only the pty's
// bytes take real time, and every wait for them is bounded.
class DiscoveryEndToEndTest : public ::testing::Test {
protected:
    // The name stored with the recent device. The enumerator reports the port as ttyScanner, so a
    // connected device with this name shows that the stored record was used.
    static constexpr const char* displayName = "Pty Scanner";

    // Prepares the store and the folders but starts nothing, so a test can still add a recent
    // device or change the ports before it calls launch().
    void SetUp() override {
        application();
        defaults = platform::UserDefaults::makeVolatile();
        // Volatile defaults become the standard ones, so that code asking for the standard store
        // and code given this store see the same settings.
        platform::UserDefaults::setStandard(defaults);
        defaults->set(brindle::AppDelegate::firstLaunchKey, platform::Value(false));
        std::filesystem::create_directories(folder.path() / "dev");
        std::filesystem::create_directories(folder.path() / "UserScripts");
        writeFile(folder.path() / "UserScripts" / "Write Scan", writeScanScript(output()));
        // The stored name has to equal the file name written above, since it selects the script
        // that is active after launch.
        defaults->set(brindle::ScriptManager::activeScriptNameKey, platform::Value(std::string("Write Scan")));
    }

    // Also called from inside a test to end one launch before the next, so it has to cope with a
    // fixture that was never launched and with being run again. Devices go first, then the
    // application, then the process-wide hooks, and the owning pointers last.
    void TearDown() override {
        if (list) {
            list->stop();
            list->disconnectAll({tovo::DeviceTransportType::serial});
            // Disconnecting finishes through the main queue, so the list is kept alive and the
            // queue run until no device is left, for at most 5 seconds. The result is ignored,
            // because the teardown goes on either way.
            platform::testing::runMainQueueUntil([&] { return list->connected().empty(); }, 5.0);
        }
        platform::testing::drainMainQueue();
        if (app) {
            app->application->willTerminate();
        }
        // Flushed after willTerminate(), so that the lines of the quit reach the file while the
        // manager and its logger still exist.
        if (manager && manager->logger()) {
            manager->logger()->flushCurrentFile();
        }
        // These are process-wide. Left in place, they would carry this launch's objects and
        // configuration over into the next one.
        tovo::CarrowinDeviceManager::setDeviceListFactory(nullptr);
        tovo::DeviceManagerDelegate::setShared(nullptr);
        tovo::DeviceInfoOptionsSource::setShared(nullptr);
        tovo::BLETransportHooks::setShared(nullptr);
        kx::setSharedLogger(nullptr);
        delegate.reset();
        app.reset();
        log.reset();
        scripts.reset();
        list.reset();
        manager.reset();
        // What the application's objects handed on as they went.
        platform::testing::settle();
    }

    std::filesystem::path output() const { return folder.path() / "scan.txt"; }

    // What an earlier run left in the store after the user connected the
    // scanner: its record among the recent devices.
    void storeAsRecentDevice() { storeAsRecentDevice(peer.slavePath()); }
    // Writes the record through a short-lived manager on the same defaults. Its keychain and
    // device list are its own, so the defaults are what the later launch shares with it. Has to
    // run before launch(), which starts up from that store.
    void storeAsRecentDevice(const std::string& path) {
        tovo::CarrowinDeviceManager::Dependencies earlier;
        earlier.userDefaults = defaults;
        earlier.keychain = std::make_shared<platform::MemoryKeychain>();
        earlier.deviceList = std::make_shared<FakeDeviceList>();
        tovo::CarrowinDeviceManager::create(std::move(earlier))
            ->saveOptions({nullptr, path, displayName, "", tovo::DeviceType::serialPort},
                          tovo::CarrowinDeviceManager::Options{});
    }

    // Order matters here. The configuration is installed before the manager is created without a
    // device list, so that the manager takes the default one; the list gets its manager before the
    // application starts.
    void launch() {
        tovo::DeviceListImpl::Configuration configuration;
        configuration.wifiPort = 0;
        configuration.wifiBindAddress = "127.0.0.1";
        configuration.hotPlugFolder = folder.path() / "dev";
        // The lambda reads the member `ports` each time it is called. A test can therefore change
        // the ports after launch, and the next enumeration reports the new set.
        configuration.serialEnumerator = [this](const auto& block) {
            for (const auto& [path, name] : ports) {
                block(path, name);
            }
        };
        tovo::DeviceListImpl::installAsDefault(configuration);

        tovo::CarrowinDeviceManager::Dependencies managerDependencies;
        managerDependencies.userDefaults = defaults;
        managerDependencies.keychain = std::make_shared<platform::MemoryKeychain>();
        manager = tovo::CarrowinDeviceManager::create(std::move(managerDependencies));
        manager->install();
        // The cast gives null if the manager holds some other list, for instance when the
        // installed default was not picked up.
        list = std::dynamic_pointer_cast<tovo::DeviceListImpl>(manager->deviceList());
        ASSERT_TRUE(list) << "the installed default list is the real one";
        list->setManager(manager);

        app = std::make_unique<TestApplication>(manager, defaults, folder.path());
        scripts = app->scripts;
        log = app->log;
        delegate = app->delegate;
        // As main() does: the menu, then the start-up sequence.
        app->application->launch();
    }

    // Runs the main queue and moves the manual clock on in small steps until
    // the predicate holds; false after `limitSeconds` of real time.
    bool runUntil(const std::function<bool()>& predicate, double limitSeconds = 10.0) {
        // The deadline uses the real steady clock. The manual clock is moved by this very loop and
        // could not bound it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            // Each round moves the manual clock by 0.05 s and gives the queue up to 0.01 s for
            // real input. With rounds of the full 0.01 s, the default limit of 10 s allows about
            // 1000 rounds, or 50 s of manual time. The predicate is tested before the first step,
            // so a condition that already holds moves no time.
            clock.advance(0.05);
            platform::testing::runMainQueueUntil(predicate, 0.01);
        }
        return true;
    }

    // Counts what the recorder has received since it was added or last cleared. The tests add it
    // after launch(), so events sent during the launch itself are not in the number.
    size_t count(tovo::Event::Kind kind) const {
        return static_cast<size_t>(std::count_if(recorder->events.begin(), recorder->events.end(),
                                                 [&](const tovo::Event& event) { return event.kind == kind; }));
    }

    // Keeps a copy of the events in the order they arrive, so a test can look at them after the
    // queue has run on.
    struct Recorder : tovo::EventsObserver {
        void handleSerialDeviceManager(const tovo::Event& event) override { events.push_back(event); }
        std::vector<tovo::Event> events;
    };

    // Members are built in this order and destroyed in reverse, so the manual clock is in force
    // before the others exist and until they are gone.
    platform::testing::ManualClockScope clock;
    TemporaryFolder folder;
    tovo::peers::SerialScannerPeer peer;
    // Takes its path from `peer`, which therefore has to be declared above it.
    std::vector<std::pair<std::string, std::string>> ports{{peer.slavePath(), "ttyScanner"}};
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::shared_ptr<tovo::DeviceListImpl> list;
    std::shared_ptr<brindle::ScriptManager> scripts;
    std::shared_ptr<brindle::ActivityLog> log;
    std::shared_ptr<brindle::AppDelegate> delegate;
    std::unique_ptr<TestApplication> app;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// Nobody asks for a connection here: the stored record and the enumerated port are enough. Besides
// the scan, the test checks that the device-manager window stays away from a user whose scanner
// has connected.
TEST_F(DiscoveryEndToEndTest, RecentScannerIsFoundConnectedByItselfAndItsScanRunsTheUserScript) {
    storeAsRecentDevice();
    launch();
    manager->addEventObserver(recorder);
    EXPECT_TRUE(list->isStarted());

    ASSERT_TRUE(runUntil([&] { return list->connected().size() == 1; }));
    EXPECT_EQ(list->connected()[0]->name(), displayName);

    peer.typeBarcode("4006381333931");
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(output()) && readFile(output()) == "4006381333931"; }));
    platform::testing::drainMainQueue();
    const auto journal = log->view()->plainText();
    EXPECT_TRUE(journal.contains(QString(displayName) + " connected")) << journal.toStdString();
    EXPECT_TRUE(journal.contains("Scan: 4006381333931")) << journal.toStdString();
    EXPECT_FALSE(journal.contains("Script failed")) << journal.toStdString();
    EXPECT_FALSE(delegate->deviceManagerWindow().isWindowVisible())
        << "the connection cancelled the delayed device-manager window";
    // Moves past the moment at which the delayed window would have been due. Without this step the
    // check would pass merely because the time had not come.
    clock.advance(brindle::AppDelegate::showDeviceManagerDelay);
    platform::testing::drainMainQueue();
    EXPECT_FALSE(delegate->deviceManagerWindow().isWindowVisible());
}

// The scanner's cable is pulled and plugged in again: its port comes back
// under the same name (a new device node behind it), the hot-plug watch finds
// it, the recent scanner connects by itself and its next scan runs the script.
TEST_F(DiscoveryEndToEndTest, RecentScannerPluggedBackInReconnectsByItselfAndItsScanRunsTheUserScript) {
    // Discovery is given a link instead of the pty's own path. The node behind the link can change
    // while the port's name, and with it the stored record, stays the same.
    std::filesystem::create_directories(folder.path() / "by-name");
    const std::string port = (folder.path() / "by-name" / "ttyUSB0").string();
    std::filesystem::create_symlink(peer.slavePath(), port);
    ports = {{port, "ttyUSB0"}};
    // The record has to carry the link's path, the one the enumerator reports, or the port would
    // not be recognised as recent.
    storeAsRecentDevice(port);
    launch();
    manager->addEventObserver(recorder);
    ASSERT_TRUE(runUntil([&] { return list->connected().size() == 1; }));

    // The port leaves the enumeration before the line drops, so a reread after the disconnection
    // does not find it again.
    ports.clear();
    peer.unplug();
    ASSERT_TRUE(runUntil([&] { return count(tovo::Event::Kind::disconnected) == 1; }));
    // Lets the delayed reread of the ports come due while the port is absent, so that the return
    // below is a fresh find.
    clock.advance(tovo::DeviceListImpl::serialRereadDelay);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(list->connected().empty());

    // The slave path is asked for again after plugging in, as there may be a new node. The old
    // link is removed first, because create_symlink fails on an existing name.
    peer.plugIn();
    std::filesystem::remove(port);
    std::filesystem::create_symlink(peer.slavePath(), port);
    ports = {{port, "ttyUSB0"}};
    // The new file in the watched folder is the sign of a plugged-in device; its content does not
    // matter. Link and `ports` are in place before it, so an enumeration set off by it already
    // sees the port.
    writeFile(folder.path() / "dev" / "ttyUSB0", "");
    ASSERT_TRUE(runUntil([&] { return list->connected().size() == 1; }));
    // Two in total: the first connection and the one after the replug. A retry that connected
    // twice would show here as three.
    EXPECT_EQ(count(tovo::Event::Kind::connected), 2u);

    peer.typeBarcode("4006381333931");
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(output()) && readFile(output()) == "4006381333931"; }));
    platform::testing::drainMainQueue();
    EXPECT_FALSE(log->view()->plainText().contains("Script failed"));
}

// Whether start-up reconnects a found port: only a recent device, and only
// while reconnection is switched on (the General pane's check box).
TEST_F(DiscoveryEndToEndTest, StartUpReconnectsOnlyARecentDeviceWhileReconnectionIsOn) {
    // One launch: whether the scanner is stored as recent, whether reconnection is on, and whether
    // a connection is then expected.
    struct Case {
        bool recent;
        bool reconnect;
        bool connects;
    };
    const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "recent " << c.recent << ", reconnect " << c.reconnect);
        // Ends the launch of the case before; on the first pass there is none yet. The peer, the
        // folder and the clock stay for the whole test, while the defaults are made anew so that
        // no recent record is carried over.
        TearDown();
        recorder->events.clear();
        defaults = platform::UserDefaults::makeVolatile();
        platform::UserDefaults::setStandard(defaults);
        defaults->set(brindle::AppDelegate::firstLaunchKey, platform::Value(false));
        if (c.recent) {
            storeAsRecentDevice();
        }
        launch();
        // Set after the launch but before runUntil first moves the manual clock, so that the
        // setting is in place when delayed start-up work comes due.
        manager->setConnectToLastRecentDevicesEnabled(c.reconnect);
        manager->addEventObserver(recorder);
        EXPECT_TRUE(manager->isDeviceScanningStarted());

        // Waiting for the find first gives the negative cases their meaning: the port was seen,
        // and still no connection followed.
        ASSERT_TRUE(runUntil([&] { return count(tovo::Event::Kind::foundDevice) >= 1; }));
        // Time enough for every connection attempt and its retries.
        clock.advance(5.0);
        platform::testing::drainMainQueue();
        if (c.connects) {
            ASSERT_TRUE(runUntil([&] { return list->connected().size() == 1; }));
            EXPECT_EQ(count(tovo::Event::Kind::connected), 1u);
        } else {
            EXPECT_TRUE(list->connected().empty());
            EXPECT_EQ(count(tovo::Event::Kind::connected), 0u);
        }
        // Frees the port before the next case, which uses the same pseudo-terminal.
        list->disconnectAll({tovo::DeviceTransportType::serial});
        ASSERT_TRUE(runUntil([&] { return list->connected().empty(); }));
    }
}

// The device-manager window over a simulated radio with one reader and the
// pty scanner: both appear as found rows, Connect on the scanner's row moves
// it to the connected group, and its scan reaches the activity log. The
// window with both groups is saved as device_manager_window.png in the build
// folder.
TEST_F(DiscoveryEndToEndTest, DeviceManagerWindowConnectsAFoundScannerWhoseScanReachesTheActivityLog) {
    // The simulated world has to be the current stack before the shared central is made anew, and
    // both before launch(), so that discovery meets the simulated radio.
    auto world = platform::SimulatedBleWorld::create();
    platform::BleStack::setCurrent(world);
    kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
    // Puts the central and the stack back when the test body is left, also through a failed
    // ASSERT. As a local it goes before TearDown() runs, and after `reader`, which is declared
    // later.
    struct Radio {
        ~Radio() {
            kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
            platform::BleStack::setCurrent(nullptr);
        }
    } radio;
    tovo::peers::BleSerialPeer::Layout layout;
    layout.name = "KT1-4711";
    layout.service = platform::BleUuid::from16(0x181D);
    layout.notifyCharacteristic = platform::BleUuid::from16(0x2A9D);
    tovo::peers::BleSerialPeer reader(world, layout);

    launch();
    delegate->showDeviceManager();
    auto* view = qobject_cast<tovo::TovoViewController*>(delegate->deviceManagerWindow().window());
    ASSERT_TRUE(view);
    auto& rows = *view->deviceListView();
    // Each call asks the view again, since the groups change whenever the main queue runs. A list
    // fetched once would go stale during the waits.
    const auto found = [&] { return rows.rows().itemsOf(tovo::DeviceListLabel::foundDevices); };
    const auto connected = [&] { return rows.rows().itemsOf(tovo::DeviceListLabel::connectedDevices); };
    const auto listed = [&](tovo::DeviceIdentifier::Kind kind) {
        const auto items = found();
        return std::any_of(items.begin(), items.end(), [&](const auto& id) { return id.kind() == kind; });
    };
    // The two finds come from independent sources in no fixed order, so each gets a wait of its
    // own.
    ASSERT_TRUE(runUntil([&] { return listed(tovo::DeviceIdentifier::Kind::serial); }));
    ASSERT_TRUE(runUntil([&] { return listed(tovo::DeviceIdentifier::Kind::ble); }));
    const auto port = tovo::DeviceIdentifier::serial(peer.slavePath());
    auto row = rows.row(port);
    ASSERT_TRUE(row);
    // Gives null if the row's cell is of another kind, which the next line turns into a failure
    // instead of a crash.
    auto* item = qobject_cast<tovo::FoundItemView*>(rows.cellView(*row));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isLabelCentred()) << "a serial port has no details line";

    // The menu is looked up straight after the click, with no run of the queue between, so the
    // click itself has to open it.
    item->connectButton()->click();
    auto* menu = kx::KxPopupMenu::current();
    ASSERT_TRUE(menu) << "a serial port without options asks what it is";
    // The entry is found by its exact text. If that text changes, `plain` stays null and the
    // assertion below says so.
    QAction* plain = nullptr;
    for (auto* action : menu->actions()) {
        if (action->text() == "Serial Port device type") {
            plain = action;
        }
    }
    ASSERT_TRUE(plain);
    plain->trigger();
    menu->close();
    // Waits for the device list and for the window's group together, as one can be up to date
    // before the other.
    ASSERT_TRUE(runUntil([&] { return list->connected().size() == 1 && connected().size() == 1; }));
    EXPECT_EQ(connected().front(), port);
    const auto stillFound = found();
    EXPECT_EQ(std::count(stillFound.begin(), stillFound.end(), port), 0) << "the scanner left the found group";
    // The index is fixed: with one device connected, its view is expected at row 1, wherever the
    // found row was before.
    auto* connectedRow = qobject_cast<tovo::ConnectedItemView*>(rows.cellView(1));
    ASSERT_TRUE(connectedRow);
    EXPECT_EQ(connectedRow->labelField()->text().toStdString(), list->connected().front()->name());

    peer.typeBarcode("4006381333931");
    // Waits on the journal itself, not on the script's file, as this test is about what the user
    // sees in the log.
    ASSERT_TRUE(runUntil([&] { return log->view()->plainText().contains("Scan: 4006381333931"); }));

    auto* window = view->window();
    // The width is set so that the picture does not depend on the size the window opened with. The
    // queue is drained afterwards, so pending updates are in the picture.
    window->resize(820, window->height());
    platform::testing::drainMainQueue();
    const QString shot = QString(BRINDLE_SCREENSHOT_DIR) + "/device_manager_window.png";
    EXPECT_TRUE(window->grab().save(shot));
    delegate->deviceManagerWindow().close();
}

}  // namespace
