#pragma once

#include "Kx/UI/RestorableWindowController.hpp"
#include "Tovo/Sources/EventsObserver.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QAction;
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
class MainMenu;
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
        // Ends the application's event loop; QCoreApplication::exit when
        // left empty.
        std::function<void()> quit;
        // Whether the desktop shows tray icons; asked of Qt when left empty.
        std::function<bool()> isTrayAvailable;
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
    // The application keeps running with no window open; the tray icon,
    // where there is one, leads back.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // A quit that asks nothing: the session ends or the process was told to
    // stop. `reason` is logged first.
    void terminateWithoutAsking(const std::string& reason);
    // At quit: the preferences window and the menus with the tray icon go.
    void releaseWindows();
    // Another start of the application: the activity log comes to the front,
    // and the device-manager window with it when it is open.
    void reopen();

    void showDeviceManager();
    void showActivityLog();
    void showScriptManager();
    void showPreferences();
    // The device manager's terminal, made by the framework on first use.
    void showTerminal();
    // The title of a "Trigger Reading" item names the device and, for a
    // device that reads both, the kind of reading.
    void triggerReadingMenu(const std::string& title);
    // Developer menu: sends "G" and a carriage return every 0.5 s for up to
    // 30 s to the connected device named "usbserial".
    void test();
    // Developer menu: a device without hardware of the type the tag names,
    // made by the device-manager window.
    void createDevice(int64_t tag, const std::string& title);

    void handleSerialDeviceManager(const tovo::Event& event) override;

    // The main menu: "Devices" (the triggerable devices' items, and the
    // developer items when asked), windows and preferences. Built once, on
    // first use; every window's bar and the tray show the same menus.
    MainMenu& mainMenu();
    void buildMenu(QMenuBar& menuBar);
    // Gives every window of the application the menu bar, and shows the
    // tray icon where the desktop has a tray.
    void installMainMenu();

    kx::RestorableWindowController& deviceManagerWindow();
    PreferencesWindowController& preferencesWindowController();
    const std::shared_ptr<carrowin::TimeoutHandler>& showDeviceManagerOnStartTimer() const { return showLaterTimer_; }

private:
    explicit AppDelegate(Dependencies dependencies);
    void log(const std::string& line) const;

    Dependencies dependencies_;
    std::unique_ptr<PreferencesWindowController> preferencesWindowController_;
    std::unique_ptr<MainMenu> mainMenu_;
    QAction* deviceManagerAction_ = nullptr;
    QAction* activityLogAction_ = nullptr;
    std::shared_ptr<carrowin::TimeoutHandler> showLaterTimer_;
};

}  // namespace brindle
