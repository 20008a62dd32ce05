/*
 * Checks that a window's frame is saved under its controller's name and restored by the next
 * controller of that name, and that an appearance observer reports changes. Frames are stored in
 * the user defaults as "x y width height". The tests write through one controller and read through
 * another, or plant a string and look at what the window does. Positions are offsets from the
 * primary screen's available area, so they fit any screen.
 */
#include "Kx/UI/RestorableWindowController.hpp"
#include "Kx/UI/Tests/QtTestMain.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

// A fresh settings store for each test keeps a frame saved by one from being restored in another.
class RestorableWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApplication();
        platform::UserDefaults::setStandard(platform::UserDefaults::makeVolatile());
    }
};

TEST_F(RestorableWindowTest, FrameSurvivesANewController) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame(screen.x() + 40, screen.y() + 50, 300, 200);
    {
        kx::RestorableWindowController controller("Test Window", new QWidget);
        controller.showWindow();
        controller.window()->setGeometry(frame);
        controller.close();
    }
    kx::RestorableWindowController again("Test Window", new QWidget);
    EXPECT_EQ(again.window()->geometry(), frame);
}

TEST_F(RestorableWindowTest, FrameOffEveryScreenIsNotRestored) {
    platform::UserDefaults::standard()->set(kx::RestorableWindowController::storageKey("Gone"),
                                            platform::Value(std::string("90000 90000 300 200")));
    auto* window = new QWidget;
    // An unusual size that differs from the stored 300 by 200, so finding it unchanged proves that
    // the frame was refused.
    window->resize(123, 77);
    kx::RestorableWindowController controller("Gone", window);
    EXPECT_EQ(window->size(), QSize(123, 77));
    EXPECT_LT(window->x(), 90000);
}

TEST_F(RestorableWindowTest, ADragThroughAHundredPositionsWritesTheSettingsOnceTheWindowIsLeft) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    kx::RestorableWindowController controller("Dragged", new QWidget);
    controller.showWindow();
    controller.window()->setGeometry(screen.x() + 10, screen.y() + 10, 300, 200);
    // The first placement is settled before the observer is added, so its writes are not counted.
    QApplication::processEvents();
    int writes = 0;
    auto observation = platform::UserDefaults::standard()->observe([&](const std::string& key) {
        if (key == kx::RestorableWindowController::storageKey("Dragged")) {
            ++writes;
        }
    });
    for (int step = 1; step <= 100; ++step) {
        // The window ends at 10 + 100 = 110 across and 10 + 50 = 60 down, as asserted after the
        // loop.
        controller.window()->move(screen.x() + 10 + step, screen.y() + 10 + step / 2);
        QApplication::processEvents();
    }
    ASSERT_EQ(controller.window()->pos(), QPoint(screen.x() + 110, screen.y() + 60)) << "the window did move";
    // A few writes are allowed, but not one for each of the hundred moves. Closing may add one
    // more, hence the 3 below.
    EXPECT_LE(writes, 2);
    const QRect last = controller.window()->geometry();
    controller.close();
    EXPECT_LE(writes, 3);
    // The stored text must be the final position, so saving less often has not lost the last move.
    EXPECT_EQ(platform::UserDefaults::standard()->string(kx::RestorableWindowController::storageKey("Dragged")),
              std::to_string(last.x()) + " " + std::to_string(last.y()) + " 300 200");
}

TEST_F(RestorableWindowTest, AMovedWindowDestroyedWhileShownKeepsItsLastFrame) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame(screen.x() + 30, screen.y() + 40, 250, 150);
    {
        kx::RestorableWindowController controller("Quit", new QWidget);
        controller.showWindow();
        controller.window()->setGeometry(frame);
        QApplication::processEvents();
    }
    kx::RestorableWindowController again("Quit", new QWidget);
    EXPECT_EQ(again.window()->geometry(), frame);
}

TEST_F(RestorableWindowTest, AFrameThatOnlyTouchesAScreenIsNotRestored) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Only 21 of the 300 columns lie on the screen, since right() is the last column inside it.
    // That overlap is too small for the frame to be restored.
    const QRect hanging(screen.right() - 20, screen.y() + 40, 300, 200);
    platform::UserDefaults::standard()->set(
        kx::RestorableWindowController::storageKey("Hanging"),
        platform::Value(std::to_string(hanging.x()) + " " + std::to_string(hanging.y()) + " 300 200"));
    auto* window = new QWidget;
    window->resize(123, 77);
    kx::RestorableWindowController controller("Hanging", window);
    EXPECT_EQ(window->size(), QSize(123, 77));
    EXPECT_NE(window->pos(), hanging.topLeft());
}

TEST_F(RestorableWindowTest, VisibilityFollowsShowAndClose) {
    kx::RestorableWindowController controller("Visible", new QWidget);
    // Creating a controller must not show its window.
    EXPECT_FALSE(controller.isWindowVisible());
    controller.showWindow();
    EXPECT_TRUE(controller.isWindowVisible());
    controller.close();
    EXPECT_FALSE(controller.isWindowVisible());
}

}  // namespace

#include "Kx/UI/AppearanceObserver.hpp"

#include <QPalette>

namespace {

TEST(AppearanceObserverTest, ReportsFirstAppearanceAndEachChange) {
    testApplication();
    std::vector<std::string> seen;
    QApplication::setPalette(QPalette(Qt::white, Qt::white));
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    // The light palette is in place before the observer is created, so its first report must be
    // "light".
    QApplication::setPalette(light);
    kx::AppearanceObserver observer([&](const std::string& name) { seen.push_back(name); });
    QCoreApplication::processEvents();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    // Exactly two entries: the initial state and the one change, without repeats.
    EXPECT_EQ(seen, (std::vector<std::string>{"light", "dark"}));
}

}  // namespace
