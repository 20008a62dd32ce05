// The main menu on a private Xvfb display, as an X11 desktop shows it.
// Skipped when Xvfb is not available.
#include "Brindle/Tests/MainMenuScene.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Platform/Testing/XvfbServer.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace brindle::testing;
using platform::testing::XvfbServer;

class MainMenuX11Test : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        server = new XvfbServer;
        if (!server->isRunning()) {
            return;
        }
        ::setenv("DISPLAY", server->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "brindle_x11_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // Qt leaves before its server goes.
        delete app;
        app = nullptr;
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!app) {
            GTEST_SKIP() << "Xvfb is not available";
        }
    }

    TemporaryFolder folder;
    static inline XvfbServer* server = nullptr;
    static inline QApplication* app = nullptr;
};

TEST_P(MainMenuX11Test, WindowShowsTheMainMenu) {
    MainMenuScene scene(folder.path(), false);
    QCoreApplication::processEvents();
    auto* window = scene.window(GetParam());
    expectMainMenuBar(scene, window);
    if (auto* bar = brindle::MainMenu::menuBar(window)) {
        EXPECT_TRUE(bar->isVisible()) << "drawn in the window";
        EXPECT_GT(bar->height(), 0);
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
