/*
 * Drives the application from start to quit on objects handed in from outside. Launch gives the
 * manager a logger and an observer, starts the activity log and the scripts, then either lays out
 * the first-launch windows or follows the stored preferences. Menu, timer and prompt callbacks
 * hold the delegate weakly, so one that fires after it has gone does nothing. On the way out the
 * open windows have to be recorded before they are released, because the record reads their
 * visibility.
 */
#include "Brindle/AppDelegate.hpp"

#include "Brindle/Controllers/ActivityLog.hpp"
#include "Brindle/Controllers/FirstLaunchPlacement.hpp"
#include "Brindle/Controllers/MainMenu.hpp"
#include "Brindle/Controllers/PreferencesWindow.hpp"
#include "Brindle/Controllers/Storyboard.hpp"
#include "Brindle/Controllers/WelcomeWindow.hpp"
#include "Brindle/SerialTestLoop.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Kx/CarrowinFoundation/AppInfo.hpp"
#include "Kx/CarrowinFoundation/TimeoutHandler.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/RestorableWindowController.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/UI/TovoUserInterface.hpp"
#include "Tovo/UI/TovoViewController.hpp"
#include "Tovo/UI/TovoWindowController.hpp"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QSysInfo>


namespace brindle {

std::shared_ptr<AppDelegate> AppDelegate::create(Dependencies dependencies) {
    // The constructor is private, which std::make_shared cannot reach. Going through here also
    // guarantees a shared owner, without which shared_from_this() throws and weak_from_this()
    // hands the callbacks an empty pointer.
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(dependencies)));
}

AppDelegate::AppDelegate(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    // Filled in once here so that later calls need no check; calling an empty std::function
    // throws.
    if (!dependencies_.showWelcomeWindow) {
        dependencies_.showWelcomeWindow = [] { brindle::showWelcomeWindow(); };
    }
    if (!dependencies_.quit) {
        // Not quit(): Qt closes every window on its way out then, and the
        // quit recording would find them all closed.
        dependencies_.quit = [] { QCoreApplication::exit(0); };
    }
}

// Defined here because the header only forward-declares the types its unique_ptr members hold, and
// deleting them needs the complete types.
AppDelegate::~AppDelegate() = default;

void AppDelegate::log(const std::string& line) const {
    // A line logged while the manager has no logger is dropped.
    if (auto logger = dependencies_.manager->logger()) {
        logger->log(line, __FILE__, "AppDelegate", __LINE__);
    }
}

void AppDelegate::applicationDidFinishLaunching() {
    auto& manager = *dependencies_.manager;
    auto logger = std::make_shared<kx::SimpleLogger>(dependencies_.logsFolder);
    auto defaults = dependencies_.defaults;
    // Captures the store and not the delegate, so the logger does not keep the delegate alive. The
    // dictionary is read at each call and therefore shows the preferences as they are then.
    logger->setPreferencesProvider([defaults] { return platform::Value(defaults->dictionaryRepresentation()); });
    manager.setLogger(logger);
    if (auto kept = manager.logger()) {
        kept->setDaysToKeepLogFiles(2);
    }
    manager.setBatteryServiceEnabled(true);
    manager.showWarningForOneDataType = true;
    manager.startDeviceScanning();
    // Balanced by removeEventObserver() in applicationWillTerminate(). Events from here on reach
    // handleSerialDeviceManager().
    manager.addEventObserver(shared_from_this());
    std::error_code ignored;
    // The error_code overload reports a failure instead of throwing, so a folder that cannot be
    // made does not stop the launch; the manager is given the path either way.
    std::filesystem::create_directories(dependencies_.soundsFolder, ignored);
    manager.setSoundsFolderUrl(dependencies_.soundsFolder);
    log(carrowin::AppInfo::name() + " " + carrowin::AppInfo::appVersion(true) + " on " +
        QSysInfo::prettyProductName().toStdString());
    dependencies_.activityLog->start();
    dependencies_.scripts->start();

    // On a first launch the windows are already arranged, and the start-up preferences below are
    // not consulted in that run.
    if (!firstLaunchActions()) {
        log("Run");
        dependencies_.activityLog->setVisible(defaults->value<bool>(showActivityLogOnStartKey, true));
        // Restoring wins over the delayed opening. With neither key stored the values are false
        // and true, so the window opens after 15 seconds, unless a device connects or disconnects
        // first and cancels the timer.
        if (defaults->value<bool>(restoreDeviceManagerOnStartKey, false)) {
            showDeviceManager();
        } else if (defaults->value<bool>(showDeviceManagerOnStartKey, true)) {
            // The delegate owns the timer, so a strong capture here would form a cycle between the
            // two.
            std::weak_ptr<AppDelegate> weak = weak_from_this();
            showLaterTimer_ = carrowin::TimeoutHandler::create(showDeviceManagerDelay, nullptr, [weak] {
                if (auto self = weak.lock()) {
                    self->showDeviceManager();
                }
            });
        }
        if (defaults->value<bool>(restoreScriptManagerOnStartKey, false)) {
            dependencies_.scripts->windowController().showWindow();
        }
    }
}

bool AppDelegate::firstLaunchActions() {
    auto defaults = dependencies_.defaults;
    // A missing key counts as true, so an empty store leads to the first-launch layout. The false
    // written at the end makes the next start return here.
    if (!defaults->value<bool>(firstLaunchKey, true)) {
        return false;
    }
    log("tovo");
    showDeviceManager();
    log("script");
    auto& scripts = dependencies_.scripts->windowController();
    scripts.showWindow();
    log("activity");
    dependencies_.activityLog->setVisible(true);
    // Placed together, by their frames, once all three are shown: each
    // one's place depends on the others' sizes.
    FirstLaunchPlacement::place(deviceManagerWindow().window(), scripts.window(),
                                dependencies_.activityLog->windowController().window());
    dependencies_.showWelcomeWindow();
    // Written last: if the process ends before this point, the next start is treated as a first
    // launch again.
    defaults->set(firstLaunchKey, platform::Value(false));
    return true;
}

bool AppDelegate::applicationShouldTerminate() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The manager returns true when it has put up a question, hence the negation below. Its
    // callback goes through terminate(), which asks again and quits only once nothing is left to
    // ask about.
    const bool asking = dependencies_.manager->promptToSaveDeviceOptions([weak] {
        if (auto self = weak.lock()) {
            self->terminate();
        }
    });
    return !asking;
}

void AppDelegate::terminate() {
    if (applicationShouldTerminate()) {
        dependencies_.quit();
    }
}

void AppDelegate::terminateWithoutAsking(const std::string& reason) {
    log(reason);
    dependencies_.quit();
}

void AppDelegate::reopen() {
    log("Reopen");
    showActivityLog();
    if (deviceManagerWindow().isWindowVisible()) {
        showDeviceManager();
    }
}

void AppDelegate::applicationWillTerminate() {
    auto defaults = dependencies_.defaults;
    // The next start reads these two values. True for the device manager opens it at once there,
    // without the 15-second delay. Since deviceManagerWindow() makes a missing window, this has to
    // come before the windows are released.
    defaults->set(restoreDeviceManagerOnStartKey, platform::Value(deviceManagerWindow().isWindowVisible()));
    defaults->set(restoreScriptManagerOnStartKey,
                  platform::Value(dependencies_.scripts->windowController().isWindowVisible()));
    // shared_from_this() needs a living shared owner, so this cannot be moved into the destructor.
    dependencies_.manager->removeEventObserver(shared_from_this());
}

void AppDelegate::releaseWindows() {
    preferencesWindowController_.reset();
    // The two action pointers own nothing and point into the menus, so they are cleared together
    // with mainMenu_. A call to mainMenu() after this would build a new menu.
    deviceManagerAction_ = nullptr;
    activityLogAction_ = nullptr;
    mainMenu_.reset();
    // Releases just a window that was handed in; one that came from the manager is not owned here.
    dependencies_.deviceManagerWindow.reset();
}

kx::RestorableWindowController& AppDelegate::deviceManagerWindow() {
    // A window handed in through the dependencies takes precedence, and the manager is then not
    // asked.
    if (dependencies_.deviceManagerWindow) {
        return *dependencies_.deviceManagerWindow;
    }
    // The manager makes its window once and keeps it; the user interface
    // registers how, unless the application did already.
    const auto& manager = dependencies_.manager;
    auto* window = tovo::TovoWindowController::from(manager->windowController());
    if (!window) {
        tovo::TovoUserInterface::install(manager);
        window = tovo::TovoWindowController::from(manager->windowController());
    }
    return *window;
}

PreferencesWindowController& AppDelegate::preferencesWindowController() {
    // Made on the first call and kept until releaseWindows(), so reopening the preferences shows
    // the same window.
    if (!preferencesWindowController_) {
        Storyboard::Context context;
        context.manager = dependencies_.manager;
        context.scripts = dependencies_.scripts;
        preferencesWindowController_ = Storyboard(Storyboard::preferences, std::move(context))
                                           .instantiateController<PreferencesWindowController>("Preferences");
    }
    return *preferencesWindowController_;
}

void AppDelegate::showDeviceManager() {
    deviceManagerWindow().showWindow();
}

void AppDelegate::showActivityLog() {
    dependencies_.activityLog->setVisible(true);
}

void AppDelegate::showScriptManager() {
    dependencies_.scripts->windowController().showWindow();
}

void AppDelegate::showPreferences() {
    preferencesWindowController().showWindow();
}

void AppDelegate::showTerminal() {
    // Puts the framework's windows in place when nobody did yet.
    deviceManagerWindow();
    if (auto terminal = dependencies_.manager->terminalWindowController()) {
        terminal->showWindow();
    }
}

void AppDelegate::createDevice(int64_t tag, const std::string& title) {
    // The cast gives null when the device-manager window is of another class, such as one handed
    // in by the caller; the command then does nothing.
    if (auto* window = qobject_cast<tovo::TovoViewController*>(deviceManagerWindow().window())) {
        window->createDevice(tag, title);
    }
}

void AppDelegate::triggerReadingMenu(const std::string& title) {
    dependencies_.manager->triggerReading(title);
}

void AppDelegate::test() {
    SerialTestLoop::start(dependencies_.manager);
}

void AppDelegate::handleSerialDeviceManager(const tovo::Event& event) {
    // The timer exists only when the delayed opening was chosen at launch. Any connection or
    // disconnection within the 15 seconds cancels it; the pointer is kept, so later events call
    // cancel() again.
    if ((event.kind == tovo::Event::Kind::connected || event.kind == tovo::Event::Kind::disconnected) &&
        showLaterTimer_) {
        showLaterTimer_->cancel();
    }
}

MainMenu& AppDelegate::mainMenu() {
    if (mainMenu_) {
        return *mainMenu_;
    }
    mainMenu_ = std::make_unique<MainMenu>(dependencies_.isTrayAvailable);
    auto& menu = *mainMenu_;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Turns a member function into a callable without arguments for addAction(). The weak pointer
    // is locked at each click, which keeps the delegate alive for the length of the call.
    const auto action = [weak](void (AppDelegate::*member)()) {
        return [weak, member] {
            if (auto self = weak.lock()) {
                ((*self).*member)();
            }
        };
    };
    auto* app = menu.addMenu("Brindle");
    app->addAction("Preferences…", QKeySequence::Preferences, action(&AppDelegate::showPreferences));
    app->addSeparator();
    app->addAction("Quit Brindle", QKeySequence::Quit, action(&AppDelegate::terminate));
    auto* devices = menu.addMenu("Devices");
    deviceManagerAction_ = devices->addAction("Device Manager", action(&AppDelegate::showDeviceManager));
    // Filled each time it opens: the devices connected at that moment.
    auto* trigger = devices->addMenu("Trigger Reading");
    // The submenu is also the connection's context object, so the connection ends when the submenu
    // is destroyed.
    QObject::connect(trigger, &QMenu::aboutToShow, trigger, [weak, trigger] {
        // Cleared before anything else, or each opening would add the devices to those listed the
        // time before.
        trigger->clear();
        auto self = weak.lock();
        if (!self) {
            return;
        }
        const auto labels = self->dependencies_.manager->menuLabelTriggers();
        if (labels.empty()) {
            trigger->addAction("No Device")->setEnabled(false);
        }
        for (const auto& label : labels) {
            // The label is captured by value because the list is local to this handler, while the
            // click comes after it has returned.
            trigger->addAction(QString::fromStdString(label), [weak, label] {
                if (auto self = weak.lock()) {
                    self->triggerReadingMenu(label);
                }
            });
        }
    });
    // Read once, as the menu is built, so a changed setting shows only when the menu is built
    // anew.
    if (dependencies_.defaults->value<bool>(showDeveloperMenuKey, false)) {
        devices->addSeparator();
        devices->addAction("Terminal", QKeySequence(Qt::CTRL | Qt::Key_T), action(&AppDelegate::showTerminal));
        devices->addAction("TEST", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X), action(&AppDelegate::test));
        // Devices without hardware, one item per type; the item's data is
        // the type's raw value, as the device-manager window reads its tag.
        auto* create = devices->addMenu("Create Device");
        for (const auto type : tovo::allDeviceTypes()) {
            const auto title = std::string(tovo::description(type));
            const auto tag = static_cast<int64_t>(type);
            auto* item = create->addAction(QString::fromStdString(title), [weak, tag, title] {
                if (auto self = weak.lock()) {
                    self->createDevice(tag, title);
                }
            });
            item->setData(QVariant::fromValue<qlonglong>(tag));
        }
    }
    auto* window = menu.addMenu("Window");
    activityLogAction_ = window->addAction("Activity Log", action(&AppDelegate::showActivityLog));
    window->addAction("Script Manager", action(&AppDelegate::showScriptManager));
    return *mainMenu_;
}

void AppDelegate::buildMenu(QMenuBar& menuBar) {
    mainMenu().fill(menuBar);
}

void AppDelegate::installMainMenu() {
    // Has to come first: building the menu sets the two action pointers that are passed to the
    // tray icon below.
    auto& menu = mainMenu();
    menu.attachToWindowsAsShown();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The style's computer icon stands in when the icon theme has no "brindle" entry. Asking for
    // the style needs a running QApplication.
    const auto icon = QIcon::fromTheme("brindle", QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    menu.showTrayIcon({activityLogAction_, deviceManagerAction_}, icon, [weak] {
        if (auto self = weak.lock()) {
            self->showActivityLog();
        }
    });
}

}  // namespace brindle
