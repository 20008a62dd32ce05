/*
 * Checks how alerts behave as real message boxes, and how popup menus open, run and die. The alert
 * tests clear the presenter, show an alert, look up the visible QMessageBox among the
 * application's top-level widgets and drive it by clicks, keys or closing. Handlers append to a
 * list, which shows which button answered. Two parameterized suites cover button order under
 * several desktop layouts and the answers to Return, Escape and close. A box left open would be
 * found by the next lookup, so boxes are closed between rounds and in tear-down.
 */
#include "Kx/UI/Alert.hpp"
#include "Kx/UI/AppearanceObserver.hpp"
#include "Kx/UI/KxPopupMenu.hpp"
#include "Kx/UI/Tests/QtTestMain.hpp"

#include "Platform/Testing/CaseName.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QDialogButtonBox>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kx {
namespace alert_buttons_tests {
namespace {

// Returns the first visible message box, or null when there is none. Hidden boxes are skipped, so
// one that is closed but not yet deleted does not count.
QMessageBox* openBox() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// The text the style gives a standard button of a message box.
QString platformText(QMessageBox::StandardButton which) {
    // This box is never shown, so openBox() cannot pick it up. The text is returned by value and
    // outlives the button, which dies with the box.
    QMessageBox reference;
    return reference.addButton(which)->text();
}

// Matches the exact text and returns the first hit, or null, so callers assert the result before
// clicking.
QAbstractButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (auto* button : box.buttons()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

// One flat colour, so a single pixel from the middle is enough to tell which image is shown.
QImage filled(const QColor& color) {
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Gives each test its own settings store and real message boxes, and leaves no box open for the
// next test.
class AlertButtonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApplication();
        platform::UserDefaults::setStandard(platform::UserDefaults::makeVolatile());
        // Without a presenter, show() opens a QMessageBox that openBox() can find.
        Alert::setPresenter({});
    }
    void TearDown() override {
        // Ends because done() hides the box and openBox() returns visible ones only. It also
        // covers tests that stopped early at a failed assertion.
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
    // The titles are compared with what Qt itself gives these buttons, so the test does not depend
    // on the style's wording or the language.
    ASSERT_TRUE(buttonTitled(*box, platformText(QMessageBox::Ok)));
    ASSERT_TRUE(buttonTitled(*box, platformText(QMessageBox::Cancel)));
    buttonTitled(*box, platformText(QMessageBox::Cancel))->click();
    QApplication::processEvents();
    // The list must hold exactly one entry: the Cancel click ran its own handler and not the OK
    // one.
    EXPECT_EQ(pressed, std::vector<std::string>{"cancel"});
}

// With no button added, the box still needs a way out, so exactly one is expected and clicking it
// must close the box.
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
    // The palette belongs to the whole application, so it is put back at the end for later tests.
    const QPalette original = QApplication::palette();
    Alert("Look").icon([](const std::string& appearance) {
        return filled(appearance == "dark" ? Qt::white : Qt::blue);
    }).show();
    auto* box = openBox();
    ASSERT_TRUE(box);
    // The starting appearance depends on the environment, so the first check accepts either one
    // and expects the matching colour.
    const auto first = AppearanceObserver::currentAppearance();
    EXPECT_EQ(box->iconPixmap().toImage().pixelColor(4, 4), first == "dark" ? QColor(Qt::white) : QColor(Qt::blue));
    // A dark window with light text must turn the icon white, and the reverse palette below must
    // turn it blue. Going through both guarantees at least one real change, whichever appearance
    // came first.
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    // Lets the palette change reach the open alert before its icon is read.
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

// A desktop style that orders a button box's roles after one platform.
class ButtonLayoutStyle : public QProxyStyle {
public:
    // The proxy style takes ownership of the base style created here.
    ButtonLayoutStyle(const QString& base, QDialogButtonBox::ButtonLayout layout)
        : QProxyStyle(QStyleFactory::create(base)), layout_(layout) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Only the button layout is overridden; every other hint comes from the base style, so the
        // rounds differ in nothing else.
        if (hint == SH_DialogButtonLayout) {
            return layout_;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QDialogButtonBox::ButtonLayout layout_;
};

struct ButtonOrderCase {
    const char* name;
    // "OK" and "Cancel" stand for the platform's buttons.
    std::vector<std::string> added;
    // The title whose handler must run on Return. Escape has an optional title, and an empty one
    // means that Escape must run no handler.
    std::string onReturn;
    std::optional<std::string> onEscape;
};

// Adds saving and restoring the application's style, which the test replaces for each layout.
class AlertButtonOrderTest : public AlertButtonsTest, public ::testing::WithParamInterface<ButtonOrderCase> {
protected:
    void SetUp() override {
        AlertButtonsTest::SetUp();
        // The name is kept rather than the pointer, because QApplication::setStyle deletes the
        // style it replaces.
        originalStyle = QApplication::style()->name();
    }
    void TearDown() override {
        // Boxes are closed first, so none is still open when the style is swapped back.
        AlertButtonsTest::TearDown();
        QApplication::setStyle(QStyleFactory::create(originalStyle));
    }

    QString originalStyle;
};

// Each case runs ten alerts, five layouts times two keys. Every one must show its buttons in the
// order they were added, then answer the key with the expected handler.
TEST_P(AlertButtonOrderTest, ButtonsStandOnScreenInCallOrderWhateverTheDesktopStyle) {
    const auto& param = GetParam();
    const std::pair<const char*, QDialogButtonBox::ButtonLayout> layouts[] = {
        {"Windows", QDialogButtonBox::WinLayout}, {"macOS", QDialogButtonBox::MacLayout},
        {"KDE", QDialogButtonBox::KdeLayout},     {"GNOME", QDialogButtonBox::GnomeLayout},
        {"Android", QDialogButtonBox::AndroidLayout}};
    for (const auto& [layoutName, layout] : layouts) {
        SCOPED_TRACE(layoutName);
        // Set before the alert is built, so the box is laid out under this style from the start.
        // The application takes ownership of it.
        QApplication::setStyle(new ButtonLayoutStyle(originalStyle, layout));
        for (const char* key : {"Return", "Escape"}) {
            SCOPED_TRACE(key);
            const bool escape = std::string(key) == "Escape";
            // Shared with the handlers: an alert left open by a failed
            // assertion is answered by the fixture's tear-down.
            auto pressed = std::make_shared<std::vector<std::string>>();
            Alert alert("Use the current options?");
            for (const auto& title : param.added) {
                auto handler = [pressed, title] { pressed->push_back(title); };
                // The two reserved titles go through the platform button calls; any other becomes
                // a plain button with that title.
                if (title == "OK") {
                    alert.okButton(handler);
                } else if (title == "Cancel") {
                    alert.cancelButton(handler);
                } else {
                    alert.button(title, handler);
                }
            }
            alert.show();
            auto* box = openBox();
            ASSERT_TRUE(box);
            // The focus widget belongs to the active window, so the box must be active before a
            // key can be sent to it.
            QApplication::setActiveWindow(box);
            ASSERT_TRUE(QTest::qWaitForWindowActive(box));
            // Forces the pending layout, so the positions read below are final.
            box->layout()->activate();

            auto shown = box->buttons();
            ASSERT_EQ(static_cast<size_t>(shown.size()), param.added.size());
            // The order of buttons() need not be the order on screen, so they are sorted by left
            // edge. mapTo gives all of them coordinates in the box, whatever their parent is.
            std::sort(shown.begin(), shown.end(), [box](QAbstractButton* left, QAbstractButton* right) {
                return left->mapTo(box, QPoint()).x() < right->mapTo(box, QPoint()).x();
            });
            std::vector<std::string> leftToRight;
            for (auto* button : shown) {
                ASSERT_TRUE(button->isVisible());
                const auto text = button->text();
                // Turns the platform's texts back into the "OK" and "Cancel" of the case, so the
                // list can be compared with param.added directly.
                leftToRight.push_back(text == platformText(QMessageBox::Ok)       ? "OK"
                                      : text == platformText(QMessageBox::Cancel) ? "Cancel"
                                                                                  : text.toStdString());
            }
            EXPECT_EQ(leftToRight, param.added);
            // The right edge of each button must lie left of the next one's left edge, which rules
            // out overlapping and stacked buttons.
            for (qsizetype index = 1; index < shown.size(); ++index) {
                EXPECT_LT(shown[index - 1]->mapTo(box, QPoint(shown[index - 1]->width(), 0)).x(),
                          shown[index]->mapTo(box, QPoint()).x())
                    << "buttons side by side";
            }

            // The keys go where a keyboard sends them: to the focused widget.
            auto* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused);
            QTest::keyClick(focused, escape ? Qt::Key_Escape : Qt::Key_Return);
            QApplication::processEvents();
            // Without a cancel button Escape has nothing to press, so no handler may have run.
            if (escape && !param.onEscape) {
                EXPECT_TRUE(pressed->empty());
            } else {
                EXPECT_EQ(*pressed, std::vector<std::string>{escape ? *param.onEscape : param.onReturn});
            }
            // An Escape that answered nothing may leave the box open, and the next round's
            // openBox() could then return the wrong one.
            while (auto* open = openBox()) {
                open->done(0);
                QApplication::processEvents();
            }
        }
    }
}

// Return is expected to press the first button that is not Cancel: Retry in "Cancel, Retry, OK",
// even though OK is there too. The names pass through caseName because googletest accepts no
// spaces in them.
INSTANTIATE_TEST_SUITE_P(
    Orders, AlertButtonOrderTest,
    ::testing::Values(ButtonOrderCase{"cancel first", {"Cancel", "Retry", "OK"}, "Retry", "Cancel"},
                      ButtonOrderCase{"cancel between", {"Set to Off", "Cancel", "OK"}, "Set to Off", "Cancel"},
                      ButtonOrderCase{"two plain buttons",
                                      {"Preserve Saved Global", "Use Current as New Global"},
                                      "Preserve Saved Global",
                                      std::nullopt}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

// How a keyboard and the window's close answer an alert whose buttons came
// in through every way of adding one.
struct KeyAnswerCase {
    const char* name;
    // "OK" and "Cancel" stand for the platform's buttons, "Cancel (plain)"
    // for a plain button titled "Cancel", "!" before a title for a
    // destructive button.
    std::vector<std::string> added;
    // Empty means that the key presses no button and the alert stays open. The field below works
    // the same way for Escape and for closing the window.
    std::optional<std::string> onReturn;
    std::optional<std::string> onEscapeAndClose;
};

// googletest finds this by argument type and prints the case's name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const KeyAnswerCase& answerCase, std::ostream* out) { *out << answerCase.name; }

class AlertKeyAnswerTest : public AlertButtonsTest, public ::testing::WithParamInterface<KeyAnswerCase> {};

// Builds a new alert for each of the three ways to answer, so an earlier answer cannot affect a
// later one.
TEST_P(AlertKeyAnswerTest, ReturnEscapeAndCloseAnswerAsTheButtonsSay) {
    const auto& param = GetParam();
    for (const char* way : {"Return", "Escape", "close"}) {
        SCOPED_TRACE(way);
        auto pressed = std::make_shared<std::vector<std::string>>();
        Alert alert("Are you sure to delete script \"Unnamed\"");
        for (const auto& added : param.added) {
            // Strips the markers: "!Delete" gives "Delete" and "Cancel (plain)" gives "Cancel".
            // Handlers record this title, so a plain and a platform Cancel leave the same entry.
            const std::string title = added == "Cancel (plain)" ? "Cancel" : added.starts_with("!") ? added.substr(1) : added;
            auto handler = [pressed, title] { pressed->push_back(title); };
            // Tests the raw entry, not the title, because after stripping a plain Cancel could not
            // be told from the platform's.
            if (added == "OK") {
                alert.okButton(handler);
            } else if (added == "Cancel") {
                alert.cancelButton(handler);
            } else if (added.starts_with("!")) {
                alert.destructiveButton(title, handler);
            } else {
                alert.button(title, handler);
            }
        }
        alert.show();
        auto* box = openBox();
        ASSERT_TRUE(box);
        QApplication::setActiveWindow(box);
        ASSERT_TRUE(QTest::qWaitForWindowActive(box));
        const std::string how(way);
        if (how == "close") {
            // Closing goes to the window itself and needs no focus, yet it must give the same
            // answer as Escape.
            box->close();
        } else {
            auto* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused);
            QTest::keyClick(focused, how == "Return" ? Qt::Key_Return : Qt::Key_Escape);
        }
        QApplication::processEvents();
        const auto expected = how == "Return" ? param.onReturn : param.onEscapeAndClose;
        // With no expected title, the list must be empty and the box still visible. With one,
        // exactly that handler ran and the box is gone.
        EXPECT_EQ(*pressed, expected ? std::vector<std::string>{*expected} : std::vector<std::string>{});
        EXPECT_EQ(openBox() != nullptr, !expected) << "an unanswered alert stays open";
        while (auto* open = openBox()) {
            open->done(0);
            QApplication::processEvents();
        }
    }
}

// A destructive button is never the answer to Return: "!Delete, Cancel (plain)" gives Cancel and
// "!Delete, Keep" gives Keep. With only destructive buttons, no key or close answers at all.
INSTANTIATE_TEST_SUITE_P(
    Answers, AlertKeyAnswerTest,
    ::testing::Values(KeyAnswerCase{"destructive and plain cancel", {"!Delete", "Cancel (plain)"}, "Cancel", "Cancel"},
                      KeyAnswerCase{"plain and plain cancel", {"Save", "Cancel (plain)"}, "Save", "Cancel"},
                      KeyAnswerCase{"plain cancel first", {"Cancel (plain)", "Retry"}, "Retry", "Cancel"},
                      KeyAnswerCase{"platform cancel", {"Set to Off", "Cancel"}, "Set to Off", "Cancel"},
                      KeyAnswerCase{"destructive, plain and cancel", {"!Remove", "Keep", "Cancel"}, "Keep", "Cancel"},
                      KeyAnswerCase{"destructive without cancel", {"!Delete", "Keep"}, "Keep", std::nullopt},
                      KeyAnswerCase{"only destructive", {"!Erase", "!Forget"}, std::nullopt, std::nullopt}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

// Needs neither fixture nor application, since nothing is shown; only the index rules are checked.
TEST(AlertButtonIndexTest, CancelIsTheAddedOneElseAPlainOneTitledCancel) {
    // The plain Cancel sits at 0, but the one added by cancelButton() at 1 wins.
    EXPECT_EQ(Alert("a").button("Cancel").cancelButton().cancelButtonIndex(), 1u);
    EXPECT_EQ(Alert("b").destructiveButton("Delete").button("Cancel").cancelButtonIndex(), 1u);
    // The default skips the destructive button at 0, which leaves Cancel at 1 as both default and
    // cancel.
    EXPECT_EQ(Alert("c").destructiveButton("Delete").button("Cancel").defaultButtonIndex(), 1u);
    // Neither title is Cancel, so there is no cancel index, while the default falls to the first
    // button.
    EXPECT_EQ(Alert("d").button("Yes").button("No").cancelButtonIndex(), std::nullopt);
    EXPECT_EQ(Alert("e").button("Yes").button("No").defaultButtonIndex(), 0u);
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
    // popUp returns while the menu is still open, so the test can inspect it and trigger its
    // items.
    auto* open = menu.popUp(&button);
    ASSERT_TRUE(open);
    EXPECT_EQ(KxPopupMenu::current(), open);
    ASSERT_EQ(open->actions().size(), 3);
    EXPECT_TRUE(open->actions()[1]->isSeparator());
    // The separator takes index 1, so the second item is at 2.
    open->actions()[2]->trigger();
    EXPECT_EQ(chosen, std::vector<std::string>{"second"});
    open->close();
    // current() is read only after pending events have run, so clean-up that follows the close can
    // finish.
    QApplication::processEvents();
    EXPECT_EQ(KxPopupMenu::current(), nullptr);
}

TEST(KxPopupMenuTest, AMenuNeverPoppedUpGoesWithItsBuilder) {
    testApplication();
    // A QPointer turns null when its object is destroyed, which shows that the menu died with its
    // builder at the end of the block.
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
