// The key-window check on a private Xvfb display, against a second X client
// that plays another application. Skipped when Xvfb is not available.
#include "Brindle/Controllers/ActivityLog.hpp"
#include "Brindle/Controllers/HeadlessDesktopActions.hpp"
#include "Brindle/Controllers/KeyWindow.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Brindle/Tests/X11/XvfbApplication.hpp"
#include "Kx/UI/RestorableWindowController.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using brindle::KeyWindow;
using namespace brindle::testing;

// Another application on the same display, with one window of its own. It
// also moves the focus and the pointer, as a window manager or the user would.
class OtherClient {
public:
    // On a failed connection screen_ stays null, which is what isConnected() reports. The window
    // covers x 600 to 799 and y 0 to 199, clear of the fixture's window at x 0 to 299.
    explicit OtherClient(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_)) {
            return;
        }
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 600, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        xcb_map_window(connection_, window_);
        sync();
    }
    // xcb_connect() returns an object even when it fails, so it is released here in both cases.
    ~OtherClient() { xcb_disconnect(connection_); }

    bool isConnected() const { return screen_ != nullptr; }
    xcb_window_t window() const { return window_; }

    // Asks the server itself, not Qt. Viewable means that the window and its ancestors are mapped;
    // a window that no longer exists gives no reply and counts as not viewable.
    bool isViewable(xcb_window_t window) {
        auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }
    // Takes a window or one of the special values for no focus and pointer root. With "none" as
    // the revert setting, a focused window that disappears leaves the focus nowhere instead of
    // passing it on.
    void focus(xcb_window_t window) {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_NONE, window, XCB_CURRENT_TIME);
        sync();
    }
    // Coordinates count from the root window's corner. Without a source window the pointer moves
    // from wherever it is.
    void movePointer(int16_t x, int16_t y) {
        xcb_warp_pointer(connection_, XCB_WINDOW_NONE, screen_->root, 0, 0, 0, 0, x, y);
        sync();
    }

private:
    // A round trip: everything sent before has been carried out.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

class KeyWindowX11Test : public XvfbSuite<> {
protected:
    void SetUp() override {
        XvfbSuite::SetUp();
        // A skip in the base class only returns from its own SetUp(), so it has to be checked here
        // before the display is used.
        if (IsSkipped()) {
            return;
        }
        other = std::make_unique<OtherClient>(XvfbApplication::server->display());
        ASSERT_TRUE(other->isConnected());
        window = std::make_unique<QWidget>();
        window->setWindowTitle("Brindle window");
        window->setGeometry(0, 0, 300, 200);
        window->show();
        // Showing a widget reaches the server later, and X refuses to focus a window that is not
        // viewable yet. The tests may therefore move the focus freely once this has passed.
        ASSERT_TRUE(processEventsUntil([&] { return other->isViewable(brindleWindow()); }));
        ASSERT_TRUE(other->isViewable(other->window()));
    }
    void TearDown() override {
        window.reset();
        other.reset();
    }

    xcb_window_t brindleWindow() const { return static_cast<xcb_window_t>(window->winId()); }

    std::unique_ptr<OtherClient> other;
    std::unique_ptr<QWidget> window;
};

TEST_F(KeyWindowX11Test, FollowsTheServersInputFocusAtOnce) {
    enum class Focus { brindle, other, none, pointerOverBrindle, pointerOverOther };
    struct Case {
        const char* name;
        Focus focus;
        bool key;
    };
    // The cases run in this order on the same two windows, each starting from the focus the one
    // before left. The last shows that the answer turns back to true after having been false.
    const Case cases[] = {
        {"Brindle's window", Focus::brindle, true},
        {"another application's window", Focus::other, false},
        {"nowhere", Focus::none, false},
        {"pointer root over Brindle", Focus::pointerOverBrindle, true},
        {"pointer root over the other window", Focus::pointerOverOther, false},
        {"back to Brindle", Focus::brindle, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.focus) {
            case Focus::brindle:
                other->focus(brindleWindow());
                break;
            case Focus::other:
                other->focus(other->window());
                break;
            case Focus::none:
                other->focus(XCB_WINDOW_NONE);
                break;
            case Focus::pointerOverBrindle:
                // With the focus on pointer root, keys go to whatever lies under the pointer. The
                // point 100,100 is inside Brindle's 300x200 window, and 700,100 below is inside
                // the other client's.
                other->movePointer(100, 100);
                other->focus(XCB_INPUT_FOCUS_POINTER_ROOT);
                break;
            case Focus::pointerOverOther:
                other->movePointer(700, 100);
                other->focus(XCB_INPUT_FOCUS_POINTER_ROOT);
                break;
        }
        // No event processing in between: the answer does not wait for Qt
        // to hear of the change.
        EXPECT_EQ(KeyWindow::applicationHasKeyWindow(), c.key);
    }
}

TEST_F(KeyWindowX11Test, FloatingPanelCountsAsBrindlesWindow) {
    QWidget panel(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    // Showing the panel must not move the focus by itself; the other client hands it over
    // explicitly once the panel is viewable.
    panel.setAttribute(Qt::WA_ShowWithoutActivating);
    panel.setGeometry(320, 0, 200, 100);
    panel.show();
    ASSERT_TRUE(processEventsUntil([&] { return other->isViewable(static_cast<xcb_window_t>(panel.winId())); }));
    other->focus(static_cast<xcb_window_t>(panel.winId()));
    EXPECT_TRUE(KeyWindow::applicationHasKeyWindow());
    panel.hide();
    // Hiding the focused panel would leave the focus nowhere, so it is given to the other window
    // to test the ordinary case.
    other->focus(other->window());
    EXPECT_FALSE(KeyWindow::applicationHasKeyWindow());
}

TEST_F(KeyWindowX11Test, ShowingTheActivityLogLeavesTheFocusWithTheOtherApplication) {
    auto log = brindle::ActivityLog::create(nullptr, nullptr);
    // The focus is settled on the other window first, so a key window found at the end could only
    // come from showing the log.
    other->focus(other->window());
    log->setVisible(true);
    auto* panel = log->windowController().window();
    ASSERT_TRUE(processEventsUntil([&] { return other->isViewable(static_cast<xcb_window_t>(panel->winId())); }));
    // An activation Qt defers until the window is mapped goes out while the
    // map is handled; give it that turn.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // The condition is just a deadline: events are processed for about 200 ms and the result is
    // not needed.
    processEventsUntil([&] { return std::chrono::steady_clock::now() > settle; });
    EXPECT_FALSE(KeyWindow::applicationHasKeyWindow());
    log->setVisible(false);
}

// The per-scan rule under X11: a script that may not run while Brindle is in
// front runs only once another application has the focus.
TEST_F(KeyWindowX11Test, ScriptBarredWhileBrindleIsKeyRunsWhenAnotherApplicationIsKey) {
    TemporaryFolder folder;
    const auto output = folder.path() / "scan.txt";
    // Written before the store is created, so the script is there when its folder is read. The
    // output file shares the folder but does not exist yet, hence the one script expected below.
    writeFile(folder.path() / "Write Scan", writeScanScript(output));
    brindle::ScriptManager::Dependencies dependencies;
    dependencies.defaults = platform::UserDefaults::makeVolatile();
    dependencies.scriptsFolder = folder.path();
    dependencies.actions = std::make_shared<brindle::HeadlessDesktopActions>();
    dependencies.hasKeyWindow = &KeyWindow::applicationHasKeyWindow;
    auto store = brindle::ScriptManager::create(std::move(dependencies));
    ASSERT_EQ(store->userScripts().size(), 1u);
    auto script = store->userScripts()[0];
    script->setAllowExecuteWhenBrIsActive(false);
    auto device = tovo::Device::make<tovo::Device>("Scanner", std::string("Scanner"), nullptr);

    // Brindle's own window has the focus, so the script is held back and the output file is never
    // created.
    other->focus(brindleWindow());
    store->run(tovo::Scan::withBarcode("111"), device, script);
    EXPECT_FALSE(std::filesystem::exists(output));

    other->focus(other->window());
    store->run(tovo::Scan::withBarcode("222"), device, script);
    // The script replaces the file's content, so "222" alone comes from the second run. The file
    // is read straight after run(), without processing events.
    EXPECT_EQ(readFile(output), "222");
}

}  // namespace
