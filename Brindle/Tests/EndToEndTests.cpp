#include "Brindle/AppDelegate.hpp"
#include "Brindle/Controllers/ActivityLog.hpp"
#include "Brindle/Controllers/ActivityLogView.hpp"
#include "Brindle/Controllers/HeadlessDesktopActions.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"

#include <gtest/gtest.h>

namespace {

using namespace brindle::testing;

// The application's start-up with a scanner on a pseudo-terminal: the scan
// travels from the port through the device, the post-scan queue and the
// manager's delivery into the user's script, which writes it to a file.
// Discovery is not there yet, so the test connects the port's device itself
// and reports it to the manager as the connection step would.
TEST(EndToEndTest, ScanFromAPtyScannerReachesTheUserScript) {
    application();
    TemporaryFolder folder;
    auto defaults = platform::UserDefaults::makeVolatile();
    platform::UserDefaults::setStandard(defaults);
    auto list = std::make_shared<FakeDeviceList>();
    auto manager = makeManager(defaults, list);
    // Devices report their scans to this manager. It and the shared logger
    // are process-wide: release them with the test, not at exit after the
    // dispatch layer is gone.
    tovo::DeviceManagerDelegate::setShared(manager);
    struct Uninstall {
        ~Uninstall() {
            tovo::DeviceManagerDelegate::setShared(nullptr);
            kx::setSharedLogger(nullptr);
        }
    } uninstall;

    const auto output = folder.path() / "scan.txt";
    std::filesystem::create_directories(folder.path() / "UserScripts");
    writeFile(folder.path() / "UserScripts" / "Write Scan",
              "on scan_received(theScan, theDevice)\n"
              "    do shell script \"printf %s \" & quoted form of (scan_data of theScan) & \" > \" & quoted form of \"" +
                  output.string() + "\"\n"
              "end scan_received\n");
    defaults->set(brindle::ScriptManager::activeScriptNameKey, platform::Value(std::string("Write Scan")));
    defaults->set(brindle::AppDelegate::firstLaunchKey, platform::Value(false));

    brindle::ScriptManager::Dependencies scriptDependencies;
    scriptDependencies.manager = manager;
    scriptDependencies.defaults = defaults;
    scriptDependencies.scriptsFolder = folder.path() / "UserScripts";
    scriptDependencies.actions = std::make_shared<brindle::HeadlessDesktopActions>();
    scriptDependencies.hasKeyWindow = [] { return false; };
    auto scripts = brindle::ScriptManager::create(std::move(scriptDependencies));
    auto log = brindle::ActivityLog::create(manager, scripts);
    brindle::AppDelegate::Dependencies dependencies;
    dependencies.manager = manager;
    dependencies.defaults = defaults;
    dependencies.scripts = scripts;
    dependencies.activityLog = log;
    dependencies.logsFolder = folder.path() / "Logs";
    dependencies.soundsFolder = folder.path() / "Sounds";
    auto delegate = brindle::AppDelegate::create(std::move(dependencies));
    delegate->applicationDidFinishLaunching();
    ASSERT_EQ(scripts->activeScript()->name(), "Write Scan");

    tovo::peers::SerialScannerPeer peer;
    auto transport = tovo::SerialPortTransport::create(peer.slavePath());
    ASSERT_TRUE(transport);
    auto device = tovo::Device::make<tovo::Device>("usbserial", std::string("Pty Scanner"), transport);
    std::optional<platform::Result<void>> opened;
    transport->connect([&](platform::Result<void> result) { opened = result; });
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->has_value());
    bool connected = false;
    device->connect([&](platform::Result<void> result) {
        ASSERT_TRUE(result.has_value());
        connected = true;
    });
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return connected; }));
    list->devices = {device};
    manager->saveOptions(device);
    manager->postConnected(device);

    peer.typeBarcode("4006381333931");
    ASSERT_TRUE(platform::testing::runMainQueueUntil(
        [&] { return std::filesystem::exists(output) && readFile(output) == "4006381333931"; }));
    platform::testing::drainMainQueue();
    const auto journal = log->view()->plainText();
    EXPECT_TRUE(journal.contains("Pty Scanner connected"));
    EXPECT_TRUE(journal.contains("Scan: 4006381333931"));
    EXPECT_FALSE(journal.contains("Script failed"));

    bool closed = false;
    transport->disconnect([&](platform::Result<void>) { closed = true; });
    platform::testing::runMainQueueUntil([&] { return closed; });
    platform::testing::drainMainQueue();
    delegate->applicationWillTerminate();
    manager->logger()->flushCurrentFile();
}

}  // namespace
