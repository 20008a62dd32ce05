#pragma once

#include "Brindle/AppDelegate.hpp"
#include "Brindle/Application.hpp"
#include "Brindle/Controllers/ActivityLog.hpp"
#include "Brindle/Controllers/HeadlessDesktopActions.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace brindle::testing {

// The application as main() wires it, on a test's manager, store and folder
// (with UserScripts, Logs and Sounds inside). Not launched. Scripts act
// headless and may not show dialogs, no window counts as key; the desktop has
// a tray only when asked.
struct TestApplication {
    TestApplication(std::shared_ptr<tovo::CarrowinDeviceManager> manager,
                    std::shared_ptr<platform::UserDefaults> defaults, const std::filesystem::path& folder,
                    std::function<void()> showWelcomeWindow = {}, std::function<void()> quit = {},
                    bool isTrayAvailable = false) {
        Application::Configuration configuration;
        configuration.manager = std::move(manager);
        configuration.defaults = std::move(defaults);
        configuration.folder = folder;
        configuration.actions = std::make_shared<HeadlessDesktopActions>();
        configuration.hasKeyWindow = [] { return false; };
        configuration.showWelcomeWindow = std::move(showWelcomeWindow);
        configuration.quit = std::move(quit);
        configuration.isTrayAvailable = [isTrayAvailable] { return isTrayAvailable; };
        application = std::make_unique<Application>(std::move(configuration));
        application->scripts()->actions()->setDialogHandler({});
        scripts = application->scripts();
        log = application->activityLog();
        delegate = application->delegate();
    }

    std::unique_ptr<Application> application;
    std::shared_ptr<ScriptManager> scripts;
    std::shared_ptr<ActivityLog> log;
    std::shared_ptr<AppDelegate> delegate;
};

}  // namespace brindle::testing
