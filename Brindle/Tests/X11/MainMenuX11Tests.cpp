// The main menu on a private Xvfb display, as an X11 desktop shows it.
// Skipped when Xvfb is not available.
#include "Brindle/Tests/MainMenuScene.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Brindle/Tests/X11/XvfbApplication.hpp"
#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/WindowControllerHandle.hpp"
#include "Tovo/UI/DeviceListView.hpp"
#include "Tovo/UI/TovoViewController.hpp"

#include <gtest/gtest.h>

namespace {

using namespace brindle::testing;

// Each test goes through every window in one process: a private display is
// costly to start.
class MainMenuX11Test : public XvfbSuite<> {
protected:
    // GoogleTest builds a new fixture for each test, so the folder is shared only by the scenes
    // made within one test.
    TemporaryFolder folder;
};

TEST_F(MainMenuX11Test, EveryWindowShowsTheMainMenu) {
    MainMenuScene scene(folder.path(), false);
    // Window events still queued by the scene are handled before the bars are inspected.
    QCoreApplication::processEvents();
    for (const auto& name : MainMenuScene::windowNames()) {
        SCOPED_TRACE(name);
        auto* window = scene.window(name);
        expectMainMenuBar(scene, window);
        // A window without a bar skips the drawing checks, and the loop still reaches the
        // remaining windows.
        if (auto* bar = brindle::MainMenu::menuBar(window)) {
            EXPECT_TRUE(bar->isVisible()) << "drawn in the window";
            EXPECT_GT(bar->height(), 0);
            // One picture per window: the name "DeviceManager" gives main-menu-DeviceManager.png.
            const auto shot = screenshotFolder() / ("main-menu-" + name + ".png");
            EXPECT_TRUE(window->grab().save(QString::fromStdString(shot.string())));
        }
    }
}

TEST_F(MainMenuX11Test, QuitFromEveryWindowRunsTheQuitCheck) {
    for (const auto& name : MainMenuScene::windowNames()) {
        SCOPED_TRACE(name);
        // A new scene for each window, gone at the end of its pass, so one quit does not carry
        // over into the next check.
        MainMenuScene scene(folder.path(), false);
        QCoreApplication::processEvents();
        expectQuitRunsTheQuitCheck(scene, scene.window(name));
    }
}

// The developer items, from the device-manager window's own bar.
TEST_F(MainMenuX11Test, TheTerminalAndACreatedDeviceAreReachedFromTheDevicesMenu) {
    MainMenuScene scene(folder.path(), false, true);
    QCoreApplication::processEvents();
    auto* window = scene.window("DeviceManager");
    auto* bar = brindle::MainMenu::menuBar(window);
    ASSERT_TRUE(bar);

    auto* terminal = findItem(bar->actions(), "Devices", "Terminal");
    ASSERT_TRUE(terminal);
    // Activates the action directly, with no menu open and no mouse involved.
    terminal->trigger();
    QCoreApplication::processEvents();
    auto handle = scene.manager->terminalWindowController();
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->isWindowVisible());

    auto* create = findItem(bar->actions(), "Devices", "Create Device");
    ASSERT_TRUE(create && create->menu());
    QAction* kind = nullptr;
    // The kind is recognised by the device type number in the item's data, not by its text.
    // Without a match kind stays null and the assertion below ends the test.
    for (auto* item : create->menu()->actions()) {
        if (item->data().toLongLong() == static_cast<qlonglong>(tovo::DeviceType::serialPort)) {
            kind = item;
        }
    }
    ASSERT_TRUE(kind);
    kind->trigger();
    QCoreApplication::processEvents();
    // Must stop the test on failure, since element 0 is read next.
    ASSERT_EQ(scene.list->devices.size(), 1u);
    EXPECT_EQ(scene.list->devices[0]->deviceType(), tovo::DeviceType::serialPort);
    auto* devices = qobject_cast<tovo::TovoViewController*>(window);
    ASSERT_TRUE(devices);
    // The row is looked up by the new device's own identifier, which ties the view to the list.
    EXPECT_TRUE(devices->deviceListView()->row(scene.list->devices[0]->identifier())) << "listed as connected";
    // The terminal opened above is closed while the scene still exists.
    handle->close();
}

}  // namespace
