/*
 * Checks the logic of alerts mostly without opening windows: the "don't ask again" memory, its
 * change notifications and the choice of handler. The fixture installs a presenter that stores a
 * copy of each alert that would be shown, and the tests then answer through finish() with a button
 * index and the state of the tick box. The last test removes the presenter to check the real
 * message box.
 */
#include "Kx/UI/Alert.hpp"
#include "Kx/UI/Tests/QtTestMain.hpp"

#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

class AlertTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApplication();
        platform::UserDefaults::setStandard(platform::UserDefaults::makeVolatile());
        kx::Alert::setPresenter([this](const kx::Alert& alert) { shown.push_back(alert); });
        // Counts the notifications, so tests can tell a real change of the saved answers from a
        // call that changed nothing.
        token = platform::NotificationCenter::defaultCenter().addObserver(
            kx::Alert::suppressionButtonsUpdated, nullptr, nullptr, [this](const platform::Notification&) { ++updates; });
    }
    // Both callbacks capture this fixture, so they must be gone before it is destroyed.
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        kx::Alert::setPresenter({});
    }
    std::vector<kx::Alert> shown;
    int updates = 0;
    platform::NotificationCenter::Token token;
};

TEST_F(AlertTest, TickedIdentifierSilencesOnlyThatIdentifierUntilReset) {
    kx::Alert("first").dontAskAgain("A").show();
    ASSERT_EQ(shown.size(), 1u);
    // Showing alone saves nothing; only finishing with the tick does.
    EXPECT_FALSE(kx::Alert::hasSavedDontAskAgain());
    shown[0].finish(0, true);
    EXPECT_TRUE(kx::Alert::hasSavedDontAskAgain());
    EXPECT_EQ(updates, 1);

    kx::Alert("again").dontAskAgain("A").show();
    kx::Alert("other").dontAskAgain("B").show();
    // The second "A" never reached the presenter, so the count rises from 1 to 2 and the new entry
    // is "other".
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].message(), "other");

    kx::Alert::resetDontAskAgain();
    EXPECT_FALSE(kx::Alert::hasSavedDontAskAgain());
    EXPECT_EQ(updates, 2);
    kx::Alert("back").dontAskAgain("A").show();
    EXPECT_EQ(shown.size(), 3u);
}

// Without an identifier there is nothing to store the tick under, so no notification is sent
// either.
TEST_F(AlertTest, TickWithoutIdentifierRemembersNothing) {
    kx::Alert("plain").show();
    ASSERT_EQ(shown.size(), 1u);
    shown[0].finish(0, true);
    EXPECT_FALSE(kx::Alert::hasSavedDontAskAgain());
    EXPECT_EQ(updates, 0);
}

TEST_F(AlertTest, PressedButtonRunsItsOwnHandlerOnce) {
    std::vector<int> pressed;
    kx::Alert("choose").set(kx::Alert::Style::critical)
        .button("One", [&] { pressed.push_back(1); })
        .button("Two", [&] { pressed.push_back(2); })
        .show();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].style(), kx::Alert::Style::critical);
    // Index 1 is the second button added, so only 2 is recorded.
    shown[0].finish(1, false);
    EXPECT_EQ(pressed, std::vector<int>{2});
}

TEST_F(AlertTest, ResettingOneIdentifierKeepsTheOthers) {
    // finish() works on an alert that was never shown, which keeps the set-up short.
    kx::Alert("a").dontAskAgain("A").finish(0, true);
    kx::Alert("b").dontAskAgain("B").finish(0, true);
    kx::Alert::resetDontAskAgain("A");
    EXPECT_FALSE(kx::Alert::isSilenced("A"));
    EXPECT_TRUE(kx::Alert::isSilenced("B"));
}

TEST_F(AlertTest, RealMessageBoxDoesNotBlockTheCaller) {
    kx::Alert::setPresenter({});
    // Were this call to block, the loop below could never run to close the box.
    kx::Alert("non-blocking").show();
    bool found = false;
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->inherits("QMessageBox")) {
            found = true;
            widget->close();
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
