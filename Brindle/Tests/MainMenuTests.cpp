/*
 * Checks the main menu as the user meets it: as a bar in the windows that windowNames() lists, and
 * as a tray menu when a tray is available. Each test launches the whole application through its
 * own MainMenuScene and reaches the windows by name. The parameterized tests run once per window,
 * and the others cover layout, closing and reopening. The scene starts with changed options, so a
 * test that closes the windows has to clear pane->changed first.
 */
#include "Brindle/Tests/MainMenuScene.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Tovo/UI/TovoViewController.hpp"

#include <QLabel>
#include <QLayout>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace {

using namespace brindle::testing;

class MainMenuTest : public ::testing::Test {
protected:
    // Qt needs its application object before a widget is built, and the test bodies build their
    // scene after SetUp().
    void SetUp() override { application(); }

    // Outlives the scene, a local of the test body, so the folder is still there while the scene's
    // destructor flushes the log.
    TemporaryFolder folder;
};

// The parameter is a window name as MainMenuScene::window() takes it.
class WindowMenuTest : public MainMenuTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(WindowMenuTest, ShowsTheMainMenu) {
    MainMenuScene scene(folder.path(), false);
    expectMainMenuBar(scene, scene.window(GetParam()));
}

TEST_P(WindowMenuTest, QuitRunsTheQuitCheck) {
    MainMenuScene scene(folder.path(), false);
    expectQuitRunsTheQuitCheck(scene, scene.window(GetParam()));
}

// The parameter itself becomes the end of the test's name, as in ShowsTheMainMenu/Welcome, so
// window names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryWindow, WindowMenuTest, ::testing::ValuesIn(MainMenuScene::windowNames()),
                         [](const auto& info) { return info.param; });

// The bar sits above the content: a window sized for its content alone
// grows by it instead of cutting the content.
TEST_F(MainMenuTest, TheWelcomeTextKeepsItsRoomBelowTheMenuBar) {
    MainMenuScene scene(folder.path(), false);
    QCoreApplication::processEvents();
    auto* welcome = scene.window("Welcome");
    ASSERT_TRUE(welcome);
    ASSERT_TRUE(brindle::MainMenu::menuBar(welcome));
    auto* text = welcome->findChild<QLabel*>();
    ASSERT_TRUE(text);
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "no line cut off";
    EXPECT_GE(text->y(), brindle::MainMenu::menuBar(welcome)->geometry().bottom()) << "none under the bar";
    welcome->grab().save(QString::fromStdString((screenshotFolder() / "welcome-window.png").string()));
}

TEST_F(MainMenuTest, TheDeviceManagersContentIsTheHeightItsPartGivesBelowTheMenuBar) {
    MainMenuScene scene(folder.path(), false);
    QCoreApplication::processEvents();
    auto* window = qobject_cast<tovo::TovoViewController*>(scene.window("DeviceManager"));
    ASSERT_TRUE(window);
    auto* bar = brindle::MainMenu::menuBar(window);
    ASSERT_TRUE(bar);
    window->resizeWindow();
    QCoreApplication::processEvents();
    // Both sums are 504: the bar adds its height to the window and takes none from the content.
    EXPECT_EQ(window->height() - bar->height(), 489 + 15);
    EXPECT_EQ(window->aboutView()->height(), 489 + 15);
}

TEST_F(MainMenuTest, WithATrayClosingEveryWindowLeavesTheTrayMenuThatReopensTheWindows) {
    MainMenuScene scene(folder.path(), true);
    auto& menu = scene.app->delegate->mainMenu();
    ASSERT_NE(menu.trayIcon(), nullptr);
    EXPECT_TRUE(menu.trayIcon()->isVisible());
    ASSERT_EQ(menu.trayIcon()->contextMenu(), menu.trayMenu());
    // Used by index below: 0 and 1 open windows, 2 is the separator, and 3 to 5 are the shared
    // main menus.
    const auto items = menu.trayMenu()->actions();
    EXPECT_EQ(titles(items), (QStringList{"Activity Log", "Device Manager", "-", "Brindle", "Devices", "Window"}));
    EXPECT_EQ(items[3]->menu(), menu.menus()[0]) << "the main menu itself";

    // The device-manager window asks about unapplied edits before it closes.
    scene.pane->changed = false;
    // Each window can be closed this way once per scene: window("Welcome") finds a visible window
    // only, and gives null afterwards.
    for (const auto& name : MainMenuScene::windowNames()) {
        scene.window(name)->close();
    }
    // Deferred deletions wait for the event loop, so they are carried out here, before the
    // remaining widgets are looked at.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible() && brindle::MainMenu::menuBar(widget)) << widget->windowTitle().toStdString();
    }
    EXPECT_FALSE(scene.app->delegate->applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_EQ(scene.quits, 0);
    EXPECT_TRUE(menu.trayIcon()->isVisible());

    items[0]->trigger();
    EXPECT_TRUE(scene.window("ActivityLog")->isVisible());
    EXPECT_FALSE(scene.window("DeviceManager")->isVisible());
    items[1]->trigger();
    EXPECT_TRUE(scene.window("DeviceManager")->isVisible());
    // findItem() looks one menu down, which works on the tray menu because its "Window" entry is
    // the shared menu.
    findItem(items, "Window", "Script Manager")->trigger();
    EXPECT_TRUE(scene.window("ScriptManager")->isVisible());
}

TEST_F(MainMenuTest, WithoutATrayThereIsNoTrayIcon) {
    MainMenuScene scene(folder.path(), false);
    EXPECT_EQ(scene.app->delegate->mainMenu().trayIcon(), nullptr);
}

TEST_F(MainMenuTest, ASecondStartBringsTheActivityLogAndAnOpenDeviceManagerForward) {
    MainMenuScene scene(folder.path(), false);
    // The device-manager window asks about unapplied edits before it closes.
    scene.pane->changed = false;
    for (const auto& name : MainMenuScene::windowNames()) {
        scene.window(name)->close();
    }
    // With both windows closed, reopening brings back the activity log alone.
    scene.app->delegate->reopen();
    EXPECT_TRUE(scene.window("ActivityLog")->isVisible());
    EXPECT_FALSE(scene.window("DeviceManager")->isVisible()) << "a closed device manager stays closed";
    EXPECT_FALSE(scene.window("ScriptManager")->isVisible());

    // Now the reverse case: the device manager is open and the log closed, and both must be
    // visible after reopening.
    scene.app->delegate->showDeviceManager();
    scene.window("ActivityLog")->close();
    scene.app->delegate->reopen();
    EXPECT_TRUE(scene.window("ActivityLog")->isVisible());
    EXPECT_TRUE(scene.window("DeviceManager")->isVisible());
}

}  // namespace
