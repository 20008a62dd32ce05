// The main menu on a private Xvfb display, as an X11 desktop shows it.
// Skipped when Xvfb is not available.
#include "Brindle/Tests/MainMenuScene.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Brindle/Tests/X11/XvfbApplication.hpp"

#include <gtest/gtest.h>

namespace {

using namespace brindle::testing;

class MainMenuX11Test : public XvfbSuite<::testing::TestWithParam<std::string>> {
protected:
    TemporaryFolder folder;
};

TEST_P(MainMenuX11Test, WindowShowsTheMainMenu) {
    MainMenuScene scene(folder.path(), false);
    QCoreApplication::processEvents();
    auto* window = scene.window(GetParam());
    expectMainMenuBar(scene, window);
    if (auto* bar = brindle::MainMenu::menuBar(window)) {
        EXPECT_TRUE(bar->isVisible()) << "drawn in the window";
        EXPECT_GT(bar->height(), 0);
        const auto shot = screenshotFolder() / ("main-menu-" + GetParam() + ".png");
        EXPECT_TRUE(window->grab().save(QString::fromStdString(shot.string())));
    }
}

TEST_P(MainMenuX11Test, QuitFromTheWindowRunsTheQuitCheck) {
    MainMenuScene scene(folder.path(), false);
    QCoreApplication::processEvents();
    expectQuitRunsTheQuitCheck(scene, scene.window(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(EveryWindow, MainMenuX11Test, ::testing::ValuesIn(MainMenuScene::windowNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
