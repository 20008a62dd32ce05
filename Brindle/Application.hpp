#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace platform {
class DesktopActions;
class UserDefaults;
}  // namespace platform
namespace tovo {
class CarrowinDeviceManager;
}

namespace brindle {

class ActivityLog;
class AppDelegate;
class ScriptManager;

// The application's own objects wired together on a device manager: the
// script store, the activity log, the delegate and the main menu. main()
// makes one on the shared manager and the application folder; tests make one
// on a manager, a store and a folder of their own.
class Application {
public:
    struct Configuration {
        std::shared_ptr<tovo::CarrowinDeviceManager> manager;
        // The standard store when empty.
        std::shared_ptr<platform::UserDefaults> defaults;
        // Holds UserScripts, Logs and Sounds; the application folder when
        // empty.
        std::filesystem::path folder;
        // What scripts act through; their dialogs are shown as Qt dialogs.
        std::shared_ptr<platform::DesktopActions> actions;
        // Whether a window of the application is key; the real check when
        // empty.
        std::function<bool()> hasKeyWindow;
        // Tests count welcome windows and quits instead.
        std::function<void()> showWelcomeWindow;
        std::function<void()> quit;
        // Whether the desktop shows tray icons; asked of Qt when empty.
        std::function<bool()> isTrayAvailable;
    };

    // Also makes the store and the log the process's shared ones, until the
    // application goes.
    explicit Application(Configuration configuration);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Gives every window the main menu, shows the tray icon and runs the
    // start-up sequence.
    void launch();
    // What the application does as it quits.
    void willTerminate();
    // After the event loop has ended, before the application object goes:
    // waits up to `bound`, for all links together, until every device has
    // disconnected, then closes and lets go of every window. The
    // application's own objects go with this object.
    void shutDown(std::chrono::milliseconds bound);

    const std::shared_ptr<ScriptManager>& scripts() const { return scripts_; }
    const std::shared_ptr<ActivityLog>& activityLog() const { return activityLog_; }
    const std::shared_ptr<AppDelegate>& delegate() const { return delegate_; }

private:
    void waitForDisconnections(std::chrono::milliseconds bound);
    void closeWindows();

    std::shared_ptr<tovo::CarrowinDeviceManager> manager_;
    std::shared_ptr<ScriptManager> scripts_;
    std::shared_ptr<ActivityLog> activityLog_;
    std::shared_ptr<AppDelegate> delegate_;
};

}  // namespace brindle
