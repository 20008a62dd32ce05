// The script manager window on a private Xvfb display, worked with the mouse
// through the X server: every button of its toolbar and every item of its
// menu, clicked as the user clicks them. Skipped when Xvfb is not available.
#include "Brindle/Controllers/LaunchAtLogin.hpp"
#include "Brindle/Controllers/Preferences.hpp"
#include "Brindle/ScriptManager/Script.hpp"
#include "Brindle/ScriptManager/ScriptHighlighter.hpp"
#include "Brindle/ScriptManager/ScriptItemView.hpp"
#include "Brindle/ScriptManager/ScriptListView.hpp"
#include "Brindle/ScriptManager/ScriptListViewController.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/ScriptManager/ScriptManagerWindowController.hpp"
#include "Brindle/ScriptManager/TestRunViewController.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Brindle/Tests/X11/XvfbApplication.hpp"

#include "Kx/UI/MainQueueDriver.hpp"
#include "Platform/AppleScript/RecordingDesktopActions.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's macros would rename what later code (and the other sources of
// this unity build) call by these names.
#undef Bool
#undef None
#undef Status
#undef Success
#undef Always
#undef FocusIn
#undef FocusOut
#undef KeyPress
#undef KeyRelease
#undef Expose
#undef Unsorted

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brindle::script_manager_x11_tests {
namespace {

using Command = ScriptManagerWindowController::Command;

// The editor colours through the shared highlighter, whose JavaScript engine
// lives on a thread of its own until it is shut down. The application shuts
// it down as it quits; so does this program once its tests are over, and the
// engine's memory is given back before the leak check runs.
class HighlighterShutDown : public ::testing::Environment {
public:
    void TearDown() override { ScriptHighlighter::shutDownShared(); }
};
[[maybe_unused]] const auto* const highlighterShutDown = ::testing::AddGlobalTestEnvironment(new HighlighterShutDown);
using namespace brindle::testing;

// The user's mouse: pointer motion and button presses that the X server
// delivers as it delivers a real device's, so Qt's whole press and release
// path runs.
class Mouse {
public:
    explicit Mouse(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        int event = 0, error = 0, major = 0, minor = 0;
        usable_ = display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
    }
    ~Mouse() {
        if (display_) {
            XCloseDisplay(display_);
        }
    }
    bool isUsable() const { return usable_; }

    // Clicks the middle of the widget's area (of `area` in its coordinates
    // when given).
    void click(QWidget* widget, std::optional<QRect> area = std::nullopt) {
        const auto point = widget->mapToGlobal((area ? *area : widget->rect()).center());
        XTestFakeMotionEvent(display_, -1, point.x(), point.y(), CurrentTime);
        XSync(display_, False);
        // Qt hears of the pointer first, as when a hand moves the mouse.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
    bool usable_ = false;
};

class ScriptManagerX11Test : public XvfbSuite<> {
protected:
    void SetUp() override {
        XvfbSuite::SetUp();
        if (IsSkipped()) {
            return;
        }
        mouse = std::make_unique<Mouse>(XvfbApplication::server->display());
        ASSERT_TRUE(mouse->isUsable()) << "the X server offers no XTEST";
        driver = std::make_unique<kx::MainQueueDriver>();
        std::filesystem::create_directories(folder.path() / "UserScripts");
        writeFile(folder.path() / "UserScripts" / "Mine",
                  "on scan_received(theScan, theDevice)\n    do shell script \"true\"\nend scan_received\n");
        manager = makeManager(defaults, deviceList);
        ScriptManager::Dependencies dependencies;
        dependencies.manager = manager;
        dependencies.defaults = defaults;
        dependencies.scriptsFolder = folder.path() / "UserScripts";
        dependencies.actions = actions;
        dependencies.hasKeyWindow = [] { return false; };
        store = ScriptManager::create(std::move(dependencies));
        store->start();
        Storyboard::Context context;
        context.manager = manager;
        context.preferences = &preferences;
        controller = std::make_unique<ScriptManagerWindowController>(store, context);
        controller->showWindow();
        auto* window = controller->mainWindow();
        window->move(0, 0);
        ASSERT_TRUE(processEventsUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
    }
    void TearDown() override {
        if (controller) {
            controller->window()->close();
        }
        controller.reset();
        driver.reset();
        platform::testing::settle();
        mouse.reset();
    }

    ScriptListView& list() { return *controller->scriptListViewController()->scriptListView(); }
    QWidget* toolButton(Command command) {
        return controller->scriptToolbar()->widgetForAction(controller->action(command));
    }
    std::string editingName() {
        auto editing = store->editingScript();
        return editing ? editing->name() : "";
    }
    std::string activeName() {
        auto active = store->activeScript();
        return active ? active->name() : "";
    }
    bool hasCheckmark(const std::string& name) {
        auto row = list().row(Script(name));
        auto* view = row ? qobject_cast<ScriptItemView*>(list().cellView(*row)) : nullptr;
        return view && !view->imageView()->pixmap().isNull();
    }
    void selectByClick(const std::string& name) {
        auto row = list().row(Script(name));
        ASSERT_TRUE(row) << name;
        list().scrollRowToVisible(*row);
        mouse->click(list().cellView(*row));
        ASSERT_TRUE(processEventsUntil([&] { return editingName() == name; })) << "selecting " << name;
    }
    // Clicks the command in the window's toolbar (or, by mouse too, in its
    // Script menu).
    void run(Command command, bool fromMenu) {
        if (!fromMenu) {
            ASSERT_TRUE(toolButton(command)->isEnabled());
            mouse->click(toolButton(command));
            return;
        }
        auto* bar = controller->mainWindow()->menuBar();
        auto* menu = controller->scriptMenu();
        ASSERT_TRUE(processEventsUntil([&] { return bar->isVisible(); }));
        mouse->click(bar, bar->actionGeometry(menu->menuAction()));
        ASSERT_TRUE(processEventsUntil([&] { return menu->isVisible(); })) << "the Script menu opens";
        auto* action = controller->action(command);
        ASSERT_TRUE(action->isEnabled());
        mouse->click(menu, menu->actionGeometry(action));
        ASSERT_TRUE(processEventsUntil([&] { return !menu->isVisible(); }));
    }
    // The message box the command opened, answered by a click on `title`.
    void answer(const QString& title) {
        QMessageBox* box = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible()) {
                    box = candidate;
                }
            }
            return box && box->windowHandle() && box->windowHandle()->isExposed();
        })) << "a message box with " << title.toStdString();
        QAbstractButton* button = nullptr;
        for (auto* candidate : box->buttons()) {
            if (candidate->text().remove('&') == title) {
                button = candidate;
            }
        }
        ASSERT_NE(button, nullptr) << title.toStdString();
        QPointer<QMessageBox> open(box);
        mouse->click(button);
        ASSERT_TRUE(processEventsUntil([&] { return !open || !open->isVisible(); }));
    }

    // Nothing here waits for time: the manager's queue tick and other timers
    // stay put instead of firing in real time.
    platform::testing::ManualClockScope clock;
    TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::makeVolatile();
    std::shared_ptr<FakeDeviceList> deviceList = std::make_shared<FakeDeviceList>();
    std::shared_ptr<platform::RecordingDesktopActions> actions = std::make_shared<platform::RecordingDesktopActions>();
    Preferences preferences{defaults, LaunchAtLogin("com.example.Helper", folder.path() / "autostart", "/usr/bin/brindle")};
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::shared_ptr<ScriptManager> store;
    std::unique_ptr<kx::MainQueueDriver> driver;
    std::unique_ptr<Mouse> mouse;
    std::unique_ptr<ScriptManagerWindowController> controller;
};

// Each command once from the toolbar, then once from the menu, on the user's
// script and the scripts the commands make.
class ScriptManagerCommandsX11Test : public ScriptManagerX11Test, public ::testing::WithParamInterface<bool> {};

TEST_P(ScriptManagerCommandsX11Test, EveryCommandClickedOnAUserScript) {
    const bool fromMenu = GetParam();
    ASSERT_NE(activeName(), "Mine");
    selectByClick("Mine");

    run(Command::setActiveScript, fromMenu);
    ASSERT_TRUE(processEventsUntil([&] { return activeName() == "Mine"; })) << "Set Active";
    EXPECT_EQ(defaults->string(ScriptManager::activeScriptNameKey), "Mine");
    EXPECT_TRUE(hasCheckmark("Mine"));
    EXPECT_FALSE(controller->action(Command::setActiveScript)->isEnabled());

    run(Command::compileScript, fromMenu);
    answer("OK");

    run(Command::testRunScript, fromMenu);
    ASSERT_TRUE(processEventsUntil([&] {
        auto* sheet = controller->scriptListViewController()->testRunSheet();
        return sheet && sheet->isVisible() && sheet->windowHandle() && sheet->windowHandle()->isExposed();
    })) << "Test Run";
    QPointer<TestRunViewController> sheet = controller->scriptListViewController()->testRunSheet();
    mouse->click(sheet->runButton());
    ASSERT_TRUE(processEventsUntil([&] { return !actions->actions().empty() && (!sheet || !sheet->isVisible()); }));
    EXPECT_EQ(actions->actions().back(), "do shell script \"true\"") << "the sheet ran the edited script";

    run(Command::duplicateScript, fromMenu);
    ASSERT_TRUE(processEventsUntil([&] { return editingName() == "Unnamed"; })) << "Duplicate";
    EXPECT_EQ(store->userScripts().size(), 2u);

    run(Command::newScript, fromMenu);
    ASSERT_TRUE(processEventsUntil([&] { return editingName() == "Unnamed 1"; })) << "New";

    run(Command::deleteScript, fromMenu);
    answer("Delete");
    ASSERT_TRUE(processEventsUntil([&] { return store->userScripts().size() == 2; })) << "Delete";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "UserScripts" / "Unnamed 1"));

    // Back to a built-in and active again from the button row: the window
    // survives any number of switches.
    selectByClick(store->defaultScripts()[0]->name());
    run(Command::setActiveScript, fromMenu);
    ASSERT_TRUE(processEventsUntil([&] { return activeName() == store->defaultScripts()[0]->name(); }));
    selectByClick("Mine");
    run(Command::setActiveScript, fromMenu);
    ASSERT_TRUE(processEventsUntil([&] { return activeName() == "Mine"; }));
    EXPECT_TRUE(hasCheckmark("Mine"));
}

INSTANTIATE_TEST_SUITE_P(Clicks, ScriptManagerCommandsX11Test, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "FromTheMenu" : "FromTheToolbar"); });

}  // namespace
}  // namespace brindle::script_manager_x11_tests
