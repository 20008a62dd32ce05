// The main menu on a private Xvfb display, as an X11 desktop shows it.
// Skipped when Xvfb is not available.
#include "Brindle/Tests/MainMenuScene.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Brindle/Tests/X11/XvfbApplication.hpp"

#include <gtest/gtest.h>

namespace {

using namespace brindle::testing;

// Each test goes through every window in one process: a private display is
// costly to start.
class MainMenuX11Test : public XvfbSuite<> {
protected:
    TemporaryFolder folder;
};

TEST_F(MainMenuX11Test, EveryWindowShowsTheMainMenu) {
    MainMenuScene scene(folder.path(), false);
    QCoreApplication::processEvents();
    for (const auto& name : MainMenuScene::windowNames()) {
        SCOPED_TRACE(name);
        auto* window = scene.window(name);
        expectMainMenuBar(scene, window);
        if (auto* bar = brindle::MainMenu::menuBar(window)) {
            EXPECT_TRUE(bar->isVisible()) << "drawn in the window";
            EXPECT_GT(bar->height(), 0);
            const auto shot = screenshotFolder() / ("main-menu-" + name + ".png");
            EXPECT_TRUE(window->grab().save(QString::fromStdString(shot.string())));
        }
    }
}

TEST_F(MainMenuX11Test, QuitFromEveryWindowRunsTheQuitCheck) {
    for (const auto& name : MainMenuScene::windowNames()) {
        SCOPED_TRACE(name);
        MainMenuScene scene(folder.path(), false);
        QCoreApplication::processEvents();
        expectQuitRunsTheQuitCheck(scene, scene.window(name));
    }
}

}  // namespace
