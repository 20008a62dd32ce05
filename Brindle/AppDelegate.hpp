#pragma once

#include "Kx/UI/RestorableWindowController.hpp"
#include "Tovo/Sources/EventsObserver.hpp"

#include <filesystem>
#include <functional>
#include <memory>

class QMenu;
class QMenuBar;

namespace carrowin {
class TimeoutHandler;
}
namespace platform {
class UserDefaults;
}
namespace tovo {
class CarrowinDeviceManager;
}

namespace brindle {

class ActivityLog;
class PreferencesWindowController;
class ScriptManager;

// Wires the application together at start, arranges the windows on the
// first and on later launches, carries the menu actions and records at quit
// which windows were open.
class AppDelegate : public tovo::EventsObserver, public std::enable_shared_from_this<AppDelegate> {
public:
    static constexpr const char* firstLaunchKey = "firstLaunch";
    static constexpr const char* showActivityLogOnStartKey = "showActivityLogOnStart";
    static constexpr const char* restoreDeviceManagerOnStartKey = "restoreDeviceManagerOnStart";
    static constexpr const char* showDeviceManagerOnStartKey = "showDeviceManagerOnStart";
    static constexpr const char* restoreScriptManagerOnStartKey = "restoreScriptManagerOnStart";
    static constexpr const char* showDeveloperMenuKey = "showDeveloperMenu";
    static constexpr double showDeviceManagerDelay = 15.0;

    struct Dependencies {
        std::shared_ptr<tovo::CarrowinDeviceManager> manager;
        std::shared_ptr<platform::UserDefaults> defaults;
        std::shared_ptr<ScriptManager> scripts;
        std::shared_ptr<ActivityLog> activityLog;
        std::filesystem::path logsFolder;
        std::filesystem::path soundsFolder;
        // The device-manager window; made on first use when left empty.
        std::unique_ptr<kx::RestorableWindowController> deviceManagerWindow;
        std::function<void()> showWelcomeWindow;
        // Ends the application's event loop; QCoreApplication::quit when
        // left empty.
        std::function<void()> quit;
    };

    static std::shared_ptr<AppDelegate> create(Dependencies dependencies);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    bool firstLaunchActions();
    // true: quit now; false: the manager asks about changed device options
    // first and, once they are applied or discarded, terminate() runs again.
    bool applicationShouldTerminate();
    // The Quit command: quits when nothing holds the quit.
    void terminate();
    void applicationWillTerminate();

    void showDeviceManager();
    void showActivityLog();
    void showScriptManager();
    void showPreferences();
    // The title of a "Trigger Reading" item names the device and, for a
    // device that reads both, the kind of reading.
    void triggerReadingMenu(const std::string& title);
    // Developer menu: sends "G" and a carriage return every 0.5 s for up to
    // 30 s to the connected device named "usbserial".
    void test();

    void handleSerialDeviceManager(const tovo::Event& event) override;

    // The main menu: "Devices" (the triggerable devices' items, and the
    // developer items when asked), windows and preferences.
    void buildMenu(QMenuBar& menuBar);

    kx::RestorableWindowController& deviceManagerWindow();
    PreferencesWindowController& preferencesWindowController();
    const std::shared_ptr<carrowin::TimeoutHandler>& showDeviceManagerOnStartTimer() const { return showLaterTimer_; }

private:
    explicit AppDelegate(Dependencies dependencies);
    void log(const std::string& line) const;

    Dependencies dependencies_;
    std::unique_ptr<PreferencesWindowController> preferencesWindowController_;
    std::shared_ptr<carrowin::TimeoutHandler> showLaterTimer_;
};

}  // namespace brindle
