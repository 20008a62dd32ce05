#pragma once

#include "Brindle/AppDelegate.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestApplication.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/AppleScript/RecordingDesktopActions.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Fixtures of the tests that carry scans from a device to the user's script.
namespace brindle::testing {

// Recording actions that also tell each run of the script's shell command as
// it happens.
class HookedActions : public platform::RecordingDesktopActions {
public:
    platform::ShellResult doShellScript(const std::string& command) override {
        auto result = RecordingDesktopActions::doShellScript(command);
        if (onShell) {
            onShell(command);
        }
        return result;
    }
    std::function<void(const std::string&)> onShell;
};

// A manager on a fake device list, installed as the devices' delegate, and a
// script store whose active script "Append" runs one shell command per scan;
// the actions record the commands instead of running them. A test that
// connects a device keeps it in `device`, to have its link closed after it.
class AppendScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        manager = makeManager(defaults, list);
        tovo::DeviceManagerDelegate::setShared(manager);
        writeFile(folder.path() / "Append",
                  "on scan_received(theScan, theDevice)\n"
                  "    do shell script \"echo \" & (scan_data of theScan) & \" >> scans.txt\"\n"
                  "end scan_received\n");
        defaults->set(ScriptManager::activeScriptNameKey, platform::Value(std::string("Append")));
        ScriptManager::Dependencies dependencies;
        dependencies.manager = manager;
        dependencies.defaults = defaults;
        dependencies.scriptsFolder = folder.path();
        dependencies.actions = actions;
        dependencies.hasKeyWindow = [] { return false; };
        store = ScriptManager::create(std::move(dependencies));
        store->start();
    }
    void TearDown() override {
        actions->onShell = nullptr;
        if (device) {
            std::optional<platform::Result<void>> closed;
            device->transport()->disconnect([&](platform::Result<void> result) { closed = result; });
            platform::testing::runMainQueueUntil([&] { return closed.has_value(); });
        }
        manager->removeEventObserver(store);
        platform::testing::settle();
        tovo::DeviceManagerDelegate::setShared(nullptr);
    }

    // The shell command the script runs for a scan of `text`.
    static std::string appended(const std::string& text) {
        return "do shell script \"echo " + text + " >> scans.txt\"";
    }

    platform::testing::ManualClockScope clock;
    TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::makeVolatile();
    std::shared_ptr<FakeDeviceList> list = std::make_shared<FakeDeviceList>();
    std::shared_ptr<HookedActions> actions = std::make_shared<HookedActions>();
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::shared_ptr<ScriptManager> store;
    std::shared_ptr<tovo::Device> device;
};

// The application as main() wires it (TestApplication), on a manager over a
// fake device list and the standard user defaults, started with a user
// script of the test's own. The manager, installed as the devices'
// delegate, and the application's logger are process-wide: released with
// the test, before its folder goes, not at exit after the dispatch layer is
// gone.
class LaunchedApplicationTest : public ::testing::Test {
protected:
    LaunchedApplicationTest() {
        application();
        defaults = platform::UserDefaults::makeVolatile();
        platform::UserDefaults::setStandard(defaults);
        list = std::make_shared<FakeDeviceList>();
        manager = makeManager(defaults, list);
        tovo::DeviceManagerDelegate::setShared(manager);
    }
    ~LaunchedApplicationTest() override {
        app.reset();
        tovo::DeviceManagerDelegate::setShared(nullptr);
        kx::setSharedLogger(nullptr);
    }

    // Places `script` in the UserScripts folder as the active script `name`,
    // past the first launch, then wires the application and runs its
    // start-up.
    void launchWithScript(const std::string& name, const std::string& script) {
        std::filesystem::create_directories(folder.path() / "UserScripts");
        writeFile(folder.path() / "UserScripts" / name, script);
        defaults->set(ScriptManager::activeScriptNameKey, platform::Value(name));
        defaults->set(AppDelegate::firstLaunchKey, platform::Value(false));
        app = std::make_unique<TestApplication>(manager, defaults, folder.path());
        app->delegate->applicationDidFinishLaunching();
    }

    TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<FakeDeviceList> list;
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::unique_ptr<TestApplication> app;
};

}  // namespace brindle::testing
