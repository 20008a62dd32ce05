#pragma once

#include "Brindle/AppDelegate.hpp"
#include "Brindle/Controllers/ActivityLog.hpp"
#include "Brindle/Controllers/FirstScreenView.hpp"
#include "Brindle/Controllers/MainMenu.hpp"
#include "Brindle/Controllers/PreferencesWindow.hpp"
#include "Brindle/Controllers/WelcomeWindow.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestApplication.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/RestorableWindowController.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brindle::testing {

// The application on its first launch, as Application::launch() starts it:
// the device manager, the script manager, the activity log and the welcome
// window are open, and the preferences are shown after. A device's options
// were changed, so the quit check asks its question; the questions are kept
// unanswered until a test answers them.
class MainMenuScene {
public:
    explicit MainMenuScene(const std::filesystem::path& folder, bool isTrayAvailable, bool developerMenu = false) {
        defaults = platform::UserDefaults::makeVolatile();
        platform::UserDefaults::setStandard(defaults);
        defaults->set(AppDelegate::showDeveloperMenuKey, platform::Value(developerMenu));
        manager = makeManager(defaults, list);
        app = std::make_unique<TestApplication>(
            manager, defaults, folder, [] { showWelcomeWindow(); }, [this] { ++quits; }, isTrayAvailable);
        pane = std::make_shared<ChangedOptionsPane>(makeDevice("Reader"));
        manager->setDeviceOptionsPaneSource([pane = pane] { return pane; });
        manager->showPromptHandler([this](const std::string&, const std::optional<std::string>&, const std::string&,
                                          const std::string&, std::function<void(bool)> answer) {
            questions.push_back(std::move(answer));
        });
        app->application->launch();
        app->delegate->showPreferences();
    }
    ~MainMenuScene() {
        // Highlighting and notifications the windows started end before
        // the windows go.
        platform::testing::settle();
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<FirstScreenView*>(widget)) {
                widget->close();
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (manager->logger()) {
            manager->logger()->flushCurrentFile();
        }
        kx::setSharedLogger(nullptr);
    }

    // The application's windows by name.
    QWidget* window(const std::string& name) const {
        auto& delegate = *app->delegate;
        if (name == "DeviceManager") {
            return delegate.deviceManagerWindow().window();
        }
        if (name == "ScriptManager") {
            return app->scripts->windowController().window();
        }
        if (name == "ActivityLog") {
            return app->log->windowController().window();
        }
        if (name == "Preferences") {
            return delegate.preferencesWindowController().window();
        }
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (name == "Welcome" && qobject_cast<FirstScreenView*>(widget) && widget->isVisible()) {
                return widget;
            }
        }
        return nullptr;
    }
    static std::vector<std::string> windowNames() {
        return {"DeviceManager", "ScriptManager", "ActivityLog", "Preferences", "Welcome"};
    }

    platform::testing::ManualClockScope clock;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<FakeDeviceList> list = std::make_shared<FakeDeviceList>();
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::shared_ptr<ChangedOptionsPane> pane;
    std::unique_ptr<TestApplication> app;
    std::vector<std::function<void(bool)>> questions;
    int quits = 0;
};

inline QStringList titles(const QList<QAction*>& actions) {
    QStringList found;
    for (auto* action : actions) {
        found << (action->isSeparator() ? QString("-") : action->text());
    }
    return found;
}

// The item `item` of the menu `menu` in `actions` (a bar's or a menu's).
inline QAction* findItem(const QList<QAction*>& actions, const QString& menu, const QString& item) {
    for (auto* action : actions) {
        if (action->text() == menu && action->menu()) {
            for (auto* entry : action->menu()->actions()) {
                if (entry->text() == item) {
                    return entry;
                }
            }
        }
    }
    return nullptr;
}

// The window shows the main menu: the same menus, so the same actions, as
// every other window.
inline void expectMainMenuBar(MainMenuScene& scene, QWidget* window) {
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    auto* bar = brindle::MainMenu::menuBar(window);
    ASSERT_NE(bar, nullptr) << "no menu bar";
    // The script manager window adds its own script commands after them.
    QStringList expected{"Brindle", "Devices", "Window"};
    if (window == scene.window("ScriptManager")) {
        expected << "Script";
    }
    EXPECT_EQ(titles(bar->actions()), expected);
    const auto& menus = scene.app->delegate->mainMenu().menus();
    ASSERT_GE(bar->actions().size(), menus.size());
    for (qsizetype i = 0; i < menus.size(); ++i) {
        EXPECT_EQ(bar->actions()[i]->menu(), menus[i]) << "the shared menu " << menus[i]->title().toStdString();
    }
    EXPECT_EQ(titles(menus[0]->actions()), (QStringList{"Preferences…", "-", "Quit Brindle"}));
    EXPECT_EQ(titles(menus[2]->actions()), (QStringList{"Activity Log", "Script Manager"}));
}

// Quit from the window's bar asks about the changed options first and quits
// once they are answered.
inline void expectQuitRunsTheQuitCheck(MainMenuScene& scene, QWidget* window) {
    auto* bar = brindle::MainMenu::menuBar(window);
    ASSERT_NE(bar, nullptr) << "no menu bar";
    auto* quit = findItem(bar->actions(), "Brindle", "Quit Brindle");
    ASSERT_NE(quit, nullptr);
    quit->trigger();
    platform::testing::drainMainQueue();
    EXPECT_EQ(scene.quits, 0) << "held by the question";
    ASSERT_EQ(scene.questions.size(), 1u);
    scene.questions[0](false);
    platform::testing::drainMainQueue();
    EXPECT_EQ(scene.quits, 1);
    EXPECT_EQ(scene.questions.size(), 1u) << "asked once";
}

}  // namespace brindle::testing
