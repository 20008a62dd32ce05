#include "Kx/UI/RestorableWindowController.hpp"
#include "Kx/UI/Tests/QtTestMain.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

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
    window->resize(123, 77);
    kx::RestorableWindowController controller("Gone", window);
    EXPECT_EQ(window->size(), QSize(123, 77));
    EXPECT_LT(window->x(), 90000);
}

TEST_F(RestorableWindowTest, VisibilityFollowsShowAndClose) {
    kx::RestorableWindowController controller("Visible", new QWidget);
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
    QApplication::setPalette(light);
    kx::AppearanceObserver observer([&](const std::string& name) { seen.push_back(name); });
    QCoreApplication::processEvents();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"light", "dark"}));
}

}  // namespace
