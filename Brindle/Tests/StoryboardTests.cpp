/*
 * Builds the application's scenes by storyboard and identifier and checks that the right
 * controllers come out, that wrong requests give nothing, and that the script manager and welcome
 * windows behave once shown. The fixture assembles the context the scenes draw on: a device
 * manager over a fake device list, a script manager and the preferences. Its stores are volatile
 * and its files lie in a temporary folder. Queued work is settled after each test, while the
 * fixture's members still exist.
 */
#include "Brindle/Controllers/ActivityLogView.hpp"
#include "Brindle/Controllers/FirstScreenView.hpp"
#include "Brindle/Controllers/LaunchAtLogin.hpp"
#include "Brindle/Controllers/Preferences.hpp"
#include "Brindle/Controllers/PreferencesWindow.hpp"
#include "Brindle/Controllers/Storyboard.hpp"
#include "Brindle/Controllers/WelcomeWindow.hpp"
#include "Brindle/ScriptManager/ScriptItemView.hpp"
#include "Brindle/ScriptManager/ScriptListView.hpp"
#include "Brindle/ScriptManager/ScriptListViewController.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/ScriptManager/ScriptManagerWindowController.hpp"
#include "Brindle/ScriptManager/TestRunViewController.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/UI/RestorableWindowController.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <QApplication>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

using brindle::Storyboard;
using namespace brindle::testing;

class StoryboardTest : public ::testing::Test {
protected:
    // GoogleTest calls this before it destroys the fixture, so work still queued meets live
    // managers and an existing folder.
    void TearDown() override { platform::testing::settle(); }
    void SetUp() override {
        application();
        defaults = platform::UserDefaults::makeVolatile();
        // Code that asks for the standard store gets this test's volatile one too, the same that
        // the managers are given.
        platform::UserDefaults::setStandard(defaults);
        manager = makeManager(defaults, std::make_shared<FakeDeviceList>());
        brindle::ScriptManager::Dependencies dependencies;
        dependencies.manager = manager;
        dependencies.defaults = defaults;
        dependencies.scriptsFolder = folder.path() / "UserScripts";
        scripts = brindle::ScriptManager::create(std::move(dependencies));
        context.manager = manager;
        context.scripts = scripts;
        // A plain pointer to a member: the context is declared after the preferences and so is
        // destroyed before them.
        context.preferences = &preferences;
    }

    // Has to stay ahead of preferences, whose initializer already uses the folder's path for the
    // autostart entry.
    TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::shared_ptr<brindle::ScriptManager> scripts;
    brindle::Preferences preferences{platform::UserDefaults::makeVolatile(),
                                     brindle::LaunchAtLogin("com.example.Helper", folder.path() / "autostart",
                                                            "/usr/bin/brindle")};
    Storyboard::Context context;
};

TEST_F(StoryboardTest, EachSceneBuildsItsController) {
    struct Case {
        const char* storyboard;
        const char* identifier;
        // A qobject_cast yields null for another type, so the pointer turned into a bool is the
        // type check.
        std::function<bool(QObject*)> isExpected;
    };
    const Case cases[] = {
        {Storyboard::main, "FirstScreen", [](QObject* o) { return qobject_cast<brindle::FirstScreenView*>(o); }},
        {Storyboard::activityLog, "ActivityLog",
         [](QObject* o) { return qobject_cast<brindle::ActivityLogView*>(o); }},
        {Storyboard::preferences, "Preferences",
         [](QObject* o) { return qobject_cast<brindle::PreferencesWindowController*>(o); }},
        {Storyboard::scriptManager, "ScriptManager",
         [](QObject* o) {
             // This scene is checked further than its type: the controller needs a window and the
             // name under which its frame is saved.
             auto* controller = qobject_cast<brindle::ScriptManagerWindowController*>(o);
             return controller && controller->window() && controller->autosaveName() == "Script Manager";
         }},
        {Storyboard::scriptManager, "TestRun",
         [](QObject* o) { return qobject_cast<brindle::TestRunViewController*>(o); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.storyboard) + "/" + c.identifier);
        auto first = Storyboard(c.storyboard, context).instantiateController(c.identifier);
        ASSERT_TRUE(first);
        EXPECT_TRUE(c.isExpected(first.get()));
        // The first controller is still alive here, so a different address proves a second object
        // and not memory used again.
        auto second = Storyboard(c.storyboard, context).instantiateController(c.identifier);
        EXPECT_NE(first.get(), second.get()) << "every call builds a new controller";
    }
}

TEST_F(StoryboardTest, UnknownSceneOrAnotherTypeGivesNothing) {
    // Three ways to miss: a scene asked of the wrong storyboard, a storyboard that is not known,
    // and an existing scene requested as a type it does not have.
    EXPECT_FALSE(Storyboard(Storyboard::main, context).instantiateController("Preferences"));
    EXPECT_FALSE(Storyboard("Tovo-macOS", context).instantiateController("Main Window"));
    EXPECT_FALSE(Storyboard(Storyboard::main, context).instantiateController<brindle::ActivityLogView>("FirstScreen"));
}

TEST_F(StoryboardTest, ScriptManagerWindowMarksTheActiveScript) {
    scripts->start();
    auto* controller = qobject_cast<brindle::ScriptManagerWindowController*>(&scripts->windowController());
    ASSERT_NE(controller, nullptr);
    auto& list = *controller->scriptListViewController()->scriptListView();
    auto row = list.row(*scripts->activeScript());
    ASSERT_TRUE(row);
    auto* item = qobject_cast<brindle::ScriptItemView*>(list.cellView(*row));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->script()->name(), "Scan Alert");
    // An empty QImage equals a label without a picture, so the inequality shows that the active
    // script's row carries its mark.
    EXPECT_NE(item->imageView()->pixmap().toImage(), QImage());
    // Takes the script manager off the device manager's observers before the fixture lets go of
    // both.
    manager->removeEventObserver(scripts);
}

TEST_F(StoryboardTest, EachWelcomeCallOpensAnotherWindowThatItsCloseButtonEnds) {
    // showWelcomeWindow() hands nothing back here, so the windows are found among the visible
    // top-level widgets. A QPointer turns null when its widget is deleted, which the last check
    // relies on.
    auto welcomes = [] {
        QList<QPointer<brindle::FirstScreenView>> found;
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (auto* view = qobject_cast<brindle::FirstScreenView*>(widget); view && view->isVisible()) {
                found << view;
            }
        }
        return found;
    };
    brindle::showWelcomeWindow();
    brindle::showWelcomeWindow();
    auto windows = welcomes();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0]->windowTitle(), "Welcome!");
    for (auto& window : windows) {
        window->onClose();
    }
    // The test runs no event loop that would get round to deferred deletions, so those events are
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(welcomes().isEmpty());
    EXPECT_TRUE(windows[0].isNull() && windows[1].isNull()) << "a closed welcome window is deleted";
}

}  // namespace
