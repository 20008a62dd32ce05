#pragma once

#include "Brindle/AppDelegate.hpp"
#include "Brindle/Controllers/ActivityLog.hpp"
#include "Brindle/Controllers/HeadlessDesktopActions.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace brindle::testing {

// The application's pieces wired as main() wires them, on a test's manager,
// store and folder (with UserScripts, Logs and Sounds inside). Not launched.
struct TestApplication {
    TestApplication(std::shared_ptr<tovo::CarrowinDeviceManager> manager,
                    std::shared_ptr<platform::UserDefaults> defaults, const std::filesystem::path& folder,
                    std::function<void()> showWelcomeWindow = {}, std::function<void()> quit = {}) {
        ScriptManager::Dependencies scriptDependencies;
        scriptDependencies.manager = manager;
        scriptDependencies.defaults = defaults;
        scriptDependencies.scriptsFolder = folder / "UserScripts";
        scriptDependencies.actions = std::make_shared<HeadlessDesktopActions>();
        scriptDependencies.hasKeyWindow = [] { return false; };
        scripts = ScriptManager::create(std::move(scriptDependencies));
        log = ActivityLog::create(manager, scripts);
        AppDelegate::Dependencies dependencies;
        dependencies.manager = std::move(manager);
        dependencies.defaults = std::move(defaults);
        dependencies.scripts = scripts;
        dependencies.activityLog = log;
        dependencies.logsFolder = folder / "Logs";
        dependencies.soundsFolder = folder / "Sounds";
        dependencies.showWelcomeWindow = std::move(showWelcomeWindow);
        dependencies.quit = std::move(quit);
        delegate = AppDelegate::create(std::move(dependencies));
    }

    std::shared_ptr<ScriptManager> scripts;
    std::shared_ptr<ActivityLog> log;
    std::shared_ptr<AppDelegate> delegate;
};

}  // namespace brindle::testing
