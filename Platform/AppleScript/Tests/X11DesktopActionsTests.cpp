// Drives a real Qt line edit on a private Xvfb display through the X11
// backend. Skipped when Xvfb is not installed or will not start.

#include "Platform/AppleScript/AppleScript.hpp"
#include "Platform/AppleScript/ScriptException.hpp"
#include "Platform/AppleScript/X11DesktopActions.hpp"
#include "Platform/Testing/XvfbServer.hpp"

#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using testing::XvfbServer;

// SetUpTestSuite fills these for the whole suite and TearDownTestSuite deletes them. app stays
// null when the server is not running, which is what SetUp checks before it skips.
XvfbServer* server = nullptr;
std::string displayName;
QApplication* app = nullptr;

// Pumps Qt events until the condition holds or ten seconds have passed. The line edit lives in
// this same thread, so a plain sleep would leave the typed keys unhandled and the text unchanged.
template <typename Condition>
bool waitFor(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Checks once more, so a condition that came true around the deadline still counts.
    return condition();
}

// Every test gets its own backend and its own focused line edit, while the display and the
// QApplication are shared.
class X11DesktopActionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new XvfbServer;
        if (!server->isRunning()) return;
        displayName = server->display();
        ::setenv("DISPLAY", displayName.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication takes argc by reference and goes on using argc and argv, so they are static
        // to outlive this function.
        static int argc = 1;
        static char name[] = "applescript_x11_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // The application is deleted before the server because it is still connected to that
        // display.
        delete app;
        app = nullptr;
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!app) GTEST_SKIP() << "Xvfb is not available";
        actions_ = X11DesktopActions::create(displayName.c_str());
        if (!actions_) GTEST_SKIP() << "cannot open the display";
        edit_ = std::make_unique<QLineEdit>();
        edit_->setWindowTitle("BrindleTypingTarget");
        edit_->resize(400, 40);
        edit_->show();
        edit_->activateWindow();
        edit_->setFocus();
        // The tests read the keys back from this edit, so none may be sent before it has the
        // focus.
        ASSERT_TRUE(waitFor([&] { return edit_->isActiveWindow() && edit_->hasFocus(); }));
    }
    void TearDown() override {
        edit_.reset();
        // May already be null: the script test moves the backend out.
        actions_.reset();
    }
    std::string typed() const { return edit_->text().toStdString(); }

    std::unique_ptr<X11DesktopActions> actions_;
    std::unique_ptr<QLineEdit> edit_;
};

TEST_F(X11DesktopActionsTest, TypesAsciiTextAndKeyCodes) {
    actions_->keystroke("Scan 4006381333931, ok!", ModifierNone);
    ASSERT_TRUE(waitFor([&] { return typed() == "Scan 4006381333931, ok!"; })) << typed();
    // Deleting the "!" leaves "ok" at the end. The arrow then puts the cursor between "o" and "k",
    // so the underscore gives "o_k".
    actions_->keyCode(51, ModifierNone);  // delete backwards
    actions_->keyCode(123, ModifierNone);  // left arrow
    actions_->keystroke("_", ModifierNone);
    ASSERT_TRUE(waitFor([&] { return typed() == "Scan 4006381333931, o_k"; })) << typed();
}

TEST_F(X11DesktopActionsTest, CommandModifierActsAsControl) {
    actions_->keystroke("old", ModifierNone);
    ASSERT_TRUE(waitFor([&] { return typed() == "old"; })) << typed();
    // If this arrived as a plain "a", the text would end up as "oldaNew" instead of "New".
    actions_->keystroke("a", ModifierCommand);  // select all
    actions_->keystroke("New", ModifierNone);
    ASSERT_TRUE(waitFor([&] { return typed() == "New"; })) << typed();
}

TEST_F(X11DesktopActionsTest, TypesCharactersMissingFromTheKeyboardMap) {
    // Mixed with ASCII, so upper-case letters and spaces also go key by key.
    actions_->keystroke("é€ü–Ω Größe Ä!", ModifierNone);
    // toStdString gives UTF-8, so this compares bytes with the literal and notices dropped or
    // reordered characters.
    ASSERT_TRUE(waitFor([&] { return typed() == "é€ü–Ω Größe Ä!"; })) << typed();
}

TEST_F(X11DesktopActionsTest, ScriptTypesTheScanThroughSystemEvents) {
    auto script = AppleScript::create(
        "on scan_received(theScan, theDevice)\n"
        "tell application \"System Events\"\n"
        "keystroke (any_value of theScan)\n"
        "key code 48\n"
        "end tell\n"
        "end scan_received");
    // Ownership passes to a shared pointer for the script, and actions_ is null from here on.
    std::shared_ptr<X11DesktopActions> shared = std::move(actions_);
    script->setDesktopActions(shared);
    auto r = script->executeAppleEvent(Descriptor::subroutineEvent(
        "scan_received", {Descriptor::userRecord({{"any_value", "ABC-123"}}), Descriptor::userRecord({{"device_name", "d"}})}));
    ASSERT_TRUE(r) << r.error().description();
    ASSERT_TRUE(waitFor([&] { return typed() == "ABC-123"; })) << typed();
}

TEST_F(X11DesktopActionsTest, ActivatesAWindowByNameAndRefusesMissingApplications) {
    EXPECT_NO_THROW(actions_->activate("BrindleTypingTarget"));
    QLineEdit browser;
    browser.setWindowTitle("Search - Google Chrome");
    browser.show();
    ASSERT_TRUE(waitFor([&] { return browser.isVisible(); }));
    QCoreApplication::processEvents();
    bool found = false;
    // The new window may not be found at once, so activation is tried up to 100 times.
    for (int attempt = 0; attempt < 100 && !found; ++attempt) {
        try {
            actions_->activate("Google Chrome");
            found = true;
        } catch (const ScriptException&) {
            // The condition is true at once, so this handles one round of pending events and
            // returns without the sleep.
            waitFor([] { return true; });
        }
    }
    EXPECT_TRUE(found) << "a window whose title ends in \" - Google Chrome\" belongs to Google Chrome";
    try {
        actions_->activate("Safari");
        FAIL() << "no window named Safari should exist";
    } catch (const ScriptException& e) {
        EXPECT_EQ(e.number(), -1728);
        // The expected message has the curly apostrophe U+2019; a straight one would not match.
        EXPECT_EQ(e.message(), "Can’t get application \"Safari\".");
    }
}

TEST_F(X11DesktopActionsTest, OpenLocationHandsTheUrlToTheOpenerAsOneArgument) {
    auto dir = std::filesystem::temp_directory_path() / ("applescript-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto opener = dir / "opener";
    auto out = dir / "url";
    {
        // The inner block closes the stream before the script runs, because Linux refuses to
        // execute a file that is still open for writing.
        std::ofstream s(opener);
        // Saves only the first argument, with no newline added. A URL split at its space would be
        // stored as far as "a".
        s << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << "'\n";
    }
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    auto withOpener = X11DesktopActions::create(displayName.c_str(), opener.string());
    ASSERT_TRUE(withOpener);
    withOpener->openLocation("https://duckduckgo.com/?q=a b;$(touch x)");
    // Reading straight after the call relies on openLocation returning only once the opener has
    // finished.
    std::ifstream in(out);
    std::string url((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(url, "https://duckduckgo.com/?q=a b;$(touch x)");
    auto failing = X11DesktopActions::create(displayName.c_str(), "/bin/false");
    // /bin/false starts normally and exits with a failure status, so that status alone has to
    // cause the exception.
    EXPECT_THROW(failing->openLocation("x"), ScriptException);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
