#include "Kx/UI/Alert.hpp"
#include "Kx/UI/AppearanceObserver.hpp"
#include "Kx/UI/KxPopupMenu.hpp"
#include "Kx/UI/Tests/QtTestMain.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace alert_buttons_tests {
namespace {

QMessageBox* openBox() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

QImage filled(const QColor& color) {
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

class AlertButtonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApplication();
        platform::UserDefaults::setStandard(platform::UserDefaults::makeVolatile());
        Alert::setPresenter({});
    }
    void TearDown() override {
        while (auto* box = openBox()) {
            box->done(0);
            QApplication::processEvents();
        }
    }
};

TEST_F(AlertButtonsTest, OkAndCancelArePlatformButtonsInCallOrderWithTheirHandlers) {
    std::vector<std::string> pressed;
    Alert alert("Reset?", "");
    alert.okButton([&] { pressed.push_back("ok"); }).cancelButton([&] { pressed.push_back("cancel"); });
    ASSERT_EQ(alert.buttons().size(), 2u);
    EXPECT_EQ(alert.buttons()[0].role, Alert::ButtonRole::ok);
    EXPECT_EQ(alert.buttons()[1].role, Alert::ButtonRole::cancel);
    alert.show();
    auto* box = openBox();
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->button(QMessageBox::Ok));
    ASSERT_TRUE(box->button(QMessageBox::Cancel));
    box->button(QMessageBox::Cancel)->click();
    QApplication::processEvents();
    EXPECT_EQ(pressed, std::vector<std::string>{"cancel"});
}

TEST_F(AlertButtonsTest, AnAlertWithoutButtonsOffersOneThatClosesIt) {
    Alert("Done").show();
    auto* box = openBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->buttons().size(), 1);
    box->buttons().front()->click();
    QApplication::processEvents();
    EXPECT_EQ(openBox(), nullptr);
}

TEST_F(AlertButtonsTest, TheIconFollowsTheAppearanceWhileTheAlertIsOpen) {
    const QPalette original = QApplication::palette();
    Alert("Look").icon([](const std::string& appearance) {
        return filled(appearance == "dark" ? Qt::white : Qt::blue);
    }).show();
    auto* box = openBox();
    ASSERT_TRUE(box);
    const auto first = AppearanceObserver::currentAppearance();
    EXPECT_EQ(box->iconPixmap().toImage().pixelColor(4, 4), first == "dark" ? QColor(Qt::white) : QColor(Qt::blue));
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    QApplication::processEvents();
    EXPECT_EQ(box->iconPixmap().toImage().pixelColor(4, 4), QColor(Qt::white));
    QPalette light = original;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, QColor(10, 10, 10));
    QApplication::setPalette(light);
    QApplication::processEvents();
    EXPECT_EQ(box->iconPixmap().toImage().pixelColor(4, 4), QColor(Qt::blue));
    QApplication::setPalette(original);
}

TEST(KxPopupMenuTest, ItemsRunTheirActionsAndTheMenuOpensAtTheControl) {
    testApplication();
    QPushButton button("Connect");
    button.show();
    std::vector<std::string> chosen;
    KxPopupMenu menu;
    menu.addItem("First", [&] { chosen.push_back("first"); }).addSeparator().addItem("Second", [&] {
        chosen.push_back("second");
    });
    auto* open = menu.popUp(&button);
    ASSERT_TRUE(open);
    EXPECT_EQ(KxPopupMenu::current(), open);
    ASSERT_EQ(open->actions().size(), 3);
    EXPECT_TRUE(open->actions()[1]->isSeparator());
    open->actions()[2]->trigger();
    EXPECT_EQ(chosen, std::vector<std::string>{"second"});
    open->close();
    QApplication::processEvents();
    EXPECT_EQ(KxPopupMenu::current(), nullptr);
}

TEST(KxPopupMenuTest, AMenuNeverPoppedUpGoesWithItsBuilder) {
    testApplication();
    QPointer<QMenu> inner;
    {
        KxPopupMenu menu;
        menu.addItem("Only", {});
        inner = menu.menu();
    }
    EXPECT_TRUE(inner.isNull());
}

}  // namespace
}  // namespace alert_buttons_tests
}  // namespace kx
