/*
 * Builds the application's objects in the order they depend on each other: the script store, the
 * activity log that takes it, then the delegate that takes both. The order at quit matters as
 * well. willTerminate() records the open windows and posts the notification that makes devices
 * disconnect, and shutDown() then waits for the links before it closes the windows. The store and
 * the log are also published as shared instances until this object is destroyed.
 */
#include "Brindle/Application.hpp"

#include "Brindle/AppDelegate.hpp"
#include "Brindle/ApplicationFolder.hpp"
#include "Brindle/Controllers/ActivityLog.hpp"
#include "Brindle/Controllers/HeadlessDesktopActions.hpp"
#include "Brindle/Controllers/KeyWindow.hpp"
#include "Brindle/Controllers/PromptAlert.hpp"
#include "Brindle/Controllers/QtDialogHandler.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

namespace brindle {

Application::Application(Configuration configuration) : manager_(configuration.manager) {
    auto defaults = configuration.defaults ? configuration.defaults : platform::UserDefaults::standard();
    // The create flag counts only for the application folder. With a configured folder the path is
    // just joined, so "/tmp/t" and "Logs" give "/tmp/t/Logs" and nothing is created here.
    const auto folder = [&](const char* name, bool create) {
        if (configuration.folder.empty()) {
            return ApplicationFolder::url(name, create);
        }
        return configuration.folder / name;
    };
    // The manager asks its questions through the application's alerts.
    tovo::CarrowinDeviceManager::setDefaultPromptHandler(alertPromptHandler());
    if (configuration.manager) {
        configuration.manager->resetPromptHandler();
    }
    auto actions = configuration.actions ? configuration.actions : std::make_shared<HeadlessDesktopActions>();
    // Set on a caller's actions too, not just on the headless default.
    actions->setDialogHandler(&showScriptDialog);

    ScriptManager::Dependencies scriptDependencies;
    scriptDependencies.manager = configuration.manager;
    scriptDependencies.defaults = defaults;
    scriptDependencies.scriptsFolder = folder("UserScripts", true);
    scriptDependencies.actions = actions;
    scriptDependencies.hasKeyWindow =
        configuration.hasKeyWindow ? configuration.hasKeyWindow : &KeyWindow::applicationHasKeyWindow;
    scripts_ = ScriptManager::create(std::move(scriptDependencies));
    ScriptManager::setShared(scripts_);
    activityLog_ = ActivityLog::create(configuration.manager, scripts_);
    ActivityLog::setShared(activityLog_);

    AppDelegate::Dependencies dependencies;
    dependencies.manager = configuration.manager;
    dependencies.defaults = defaults;
    dependencies.scripts = scripts_;
    dependencies.activityLog = activityLog_;
    dependencies.logsFolder = folder("Logs", false);
    dependencies.soundsFolder = folder("Sounds", true);
    dependencies.showWelcomeWindow = std::move(configuration.showWelcomeWindow);
    dependencies.quit = std::move(configuration.quit);
    dependencies.isTrayAvailable = std::move(configuration.isTrayAvailable);
    delegate_ = AppDelegate::create(std::move(dependencies));
}

Application::~Application() {
    ScriptManager::setShared(nullptr);
    ActivityLog::setShared(nullptr);
}

void Application::launch() {
    // The menu bar is attached to windows as they are shown, so it has to be installed before the
    // start-up sequence opens the first of them.
    delegate_->installMainMenu();
    delegate_->applicationDidFinishLaunching();
}

void Application::willTerminate() {
    // Scans still waiting for the script would otherwise run, one per turn,
    // while the links close.
    scripts_->stop();
    delegate_->applicationWillTerminate();
    platform::NotificationCenter::defaultCenter().post(std::string(platform::applicationWillTerminateNotification));
}

void Application::shutDown(std::chrono::milliseconds bound) {
    waitForDisconnections(bound);
    closeWindows();
}

void Application::waitForDisconnections(std::chrono::milliseconds bound) {
    // The will-terminate notification asked every device to disconnect; a
    // Bluetooth link's request reaches bluetoothd only through the event
    // loop, and a device leaves the connected list once its link is down.
    if (!manager_) {
        return;
    }
    const auto allDisconnected = [this] { return manager_->connectedDevices().empty(); };
    if (allDisconnected()) {
        return;
    }
    // The main loop has ended by now, so a local one delivers the events the links need. It ends
    // at the first 10 ms check that finds the list empty, or when the bound runs out: with a bound
    // of 2000 ms and the last device gone after 343 ms, it returns at about 350 ms.
    QEventLoop loop;
    QTimer check;
    check.setInterval(std::chrono::milliseconds(10));
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (allDisconnected()) {
            loop.quit();
        }
    });
    // With the loop as context, a shot still pending when the loop is destroyed is dropped.
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
}

void Application::closeWindows() {
    if (manager_) {
        manager_->setTerminalWindowControllerSource(nullptr);
        manager_->setWindowControllerSource(nullptr);
    }
    delegate_->releaseWindows();
    // Windows nobody keeps (welcome, the device manager's settings) are
    // deleted as they close.
    QApplication::closeAllWindows();
    // No event loop will run after this, so the deletions queued by closing the windows have to be
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace brindle
