/*
 * Runs the X11 backend against a private Xvfb server, with real key events injected through XTest
 * on a second connection. Each test installs the backend as the current one, creates HotKey
 * objects whose actions append to a journal, types, and then runs the main queue until the
 * sentinel's entry arrives. Comparing the whole journal afterwards shows missing actions as well
 * as unwanted ones.
 */
#include "Kx/UI/HotKey/HotKey.hpp"
#include "Kx/UI/HotKey/X11HotKeyBackend.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/XvfbServer.hpp"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool, Status) break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <string>
#include <vector>

namespace kx {
namespace {

class X11HotKeyBackendTests : public ::testing::Test {
protected:
    // A skip here leaves the test body out but still runs TearDown, so keyboard and backend may be
    // null there.
    void SetUp() override {
        if (server.display().empty()) {
            GTEST_SKIP() << "Xvfb is not available";
        }
        keyboard = XOpenDisplay(server.display().c_str());
        int eventBase, errorBase, major, minor;
        if (!keyboard || !XTestQueryExtension(keyboard, &eventBase, &errorBase, &major, &minor)) {
            GTEST_SKIP() << "the X server offers no XTest";
        }
        backend = X11HotKeyBackend::create(server.display());
        ASSERT_NE(backend, nullptr);
        HotKeyBackend::setCurrent(backend);
    }

    // The test's hot keys are locals and already gone. Draining before and after the reset runs
    // the blocks they queued, so none is left over for the next test; the server is a member and
    // outlives both connections.
    void TearDown() override {
        platform::testing::drainMainQueue();
        HotKeyBackend::setCurrent(nullptr);
        backend.reset();
        platform::testing::drainMainQueue();
        if (keyboard) {
            XCloseDisplay(keyboard);
        }
    }

    // XTest takes key codes, so the symbol goes through the server's current keyboard mapping. The
    // request may stay in Xlib's buffer until a flush.
    void key(KeySym symbol, bool down) {
        XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, symbol), down ? True : False, CurrentTime);
    }

    // Presses the modifiers, taps the key, lets go of the modifiers.
    void type(KeySym symbol, const std::vector<KeySym>& modifiers) {
        for (KeySym modifier : modifiers) {
            key(modifier, true);
        }
        key(symbol, true);
        key(symbol, false);
        // Modifiers go up in reverse order and after the key, so the key's release still carries
        // them.
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            key(*it, false);
        }
        // Nothing else reads or syncs this connection, so without the flush the events could stay
        // in the client and the wait would time out.
        XFlush(keyboard);
    }

    void tap(KeySym symbol) { type(symbol, {}); }

    bool waitFor(const std::function<bool()>& condition) {
        return platform::testing::runMainQueueUntil(condition, 20.0);
    }

    platform::testing::XvfbServer server;
    Display* keyboard = nullptr;
    std::shared_ptr<X11HotKeyBackend> backend;
    std::vector<std::string> journal;
    const Shortcut ctrlAltK{XK_k, Shortcut::control | Shortcut::alt};
    // Pressed last in a test: events arrive in order, so once it has fired
    // every earlier key press has been seen.
    const Shortcut sentinel{XK_F2, Shortcut::shift};
    const std::vector<KeySym> ctrlAlt{XK_Control_L, XK_Alt_L};

    void typeSentinel() { type(XK_F2, {XK_Shift_L}); }
    // Looks at the last entry only, which is why a test that types twice has to clear the journal
    // in between.
    bool sentinelSeen() const { return !journal.empty() && journal.back() == "sentinel"; }
};

TEST_F(X11HotKeyBackendTests, GrabbedCombinationRunsItsActions) {
    HotKey hotKey(ctrlAltK, [this] { journal.push_back("down"); }, [this] { journal.push_back("up"); });
    HotKey end(sentinel, [this] { journal.push_back("sentinel"); });
    ASSERT_TRUE(hotKey.isRegistered());

    tap(XK_k);                              // without modifiers: not ours
    type(XK_k, {XK_Control_L});             // one modifier short
    type(XK_k, ctrlAlt);
    typeSentinel();
    ASSERT_TRUE(waitFor([this] { return sentinelSeen(); }));
    // The two incomplete combinations come first and leave no entry; the full one gives exactly
    // one press and one release.
    EXPECT_EQ(journal, (std::vector<std::string>{"down", "up", "sentinel"}));
}

TEST_F(X11HotKeyBackendTests, FiresWhileNumLockOrCapsLockIsOn) {
    HotKey hotKey(ctrlAltK, [this] { journal.push_back("down"); });
    HotKey end(sentinel, [this] { journal.push_back("sentinel"); });

    // Locks toggle on each tap, so the three rounds run with Num Lock, with both locks, and with
    // Caps Lock alone. The last tap leaves both off.
    tap(XK_Num_Lock);
    type(XK_k, ctrlAlt);
    tap(XK_Caps_Lock);
    type(XK_k, ctrlAlt);
    tap(XK_Num_Lock);
    type(XK_k, ctrlAlt);
    tap(XK_Caps_Lock);
    typeSentinel();
    ASSERT_TRUE(waitFor([this] { return sentinelSeen(); }));
    EXPECT_EQ(journal, (std::vector<std::string>{"down", "down", "down", "sentinel"}));
}

TEST_F(X11HotKeyBackendTests, ReleasedHotKeyNoLongerReacts) {
    HotKey end(sentinel, [this] { journal.push_back("sentinel"); });
    auto hotKey = std::make_unique<HotKey>(ctrlAltK, [this] { journal.push_back("down"); });
    auto twin = std::make_unique<HotKey>(ctrlAltK, [this] { journal.push_back("twin"); });

    // Two registrations share one grab, so dropping the twin must lower the count from 2 to 1
    // without ungrabbing.
    twin.reset();  // the grab stays for the other one
    type(XK_k, ctrlAlt);
    typeSentinel();
    ASSERT_TRUE(waitFor([this] { return sentinelSeen(); }));
    EXPECT_EQ(journal, (std::vector<std::string>{"down", "sentinel"}));

    hotKey.reset();
    // Without this the old sentinel entry would satisfy the wait at once, before the new key
    // presses were read.
    journal.clear();
    type(XK_k, ctrlAlt);
    typeSentinel();
    ASSERT_TRUE(waitFor([this] { return sentinelSeen(); }));
    EXPECT_EQ(journal, std::vector<std::string>{"sentinel"});
}

// The first hot key's release ends the keyboard grab, so the second key's
// release goes to the focused window instead: its next press still counts.
TEST_F(X11HotKeyBackendTests, KeyReleasedAfterTheGrabEndedStillFiresOnItsNextPress) {
    const Shortcut ctrlAltJ{XK_j, Shortcut::control | Shortcut::alt};
    HotKey k(ctrlAltK, [this] { journal.push_back("k"); });
    HotKey j(ctrlAltJ, [this] { journal.push_back("j"); });
    HotKey end(sentinel, [this] { journal.push_back("sentinel"); });

    // K goes down first and so starts the keyboard grab. K's release empties the backend's held
    // keys, J included, so J's second press counts as new and the journal reads k, j, j.
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_k, true);
    key(XK_j, true);
    key(XK_k, false);
    key(XK_j, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    type(XK_j, ctrlAlt);
    typeSentinel();
    ASSERT_TRUE(waitFor([this] { return sentinelSeen(); }));
    EXPECT_EQ(journal, (std::vector<std::string>{"k", "j", "j", "sentinel"}));
}

TEST_F(X11HotKeyBackendTests, CombinationHeldByAnotherProgramIsRefused) {
    Display* other = XOpenDisplay(server.display().c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_k), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    // The foreign grab must have reached the server before the backend asks for the same keys on
    // its own connection, as the server keeps no order between connections.
    XSync(other, False);

    HotKey taken(ctrlAltK, [] {});
    EXPECT_FALSE(taken.isRegistered());
    // Closing a connection makes the server drop its grabs, so the combination is available again.
    XCloseDisplay(other);

    HotKey free(ctrlAltK, [] {});
    EXPECT_TRUE(free.isRegistered()) << "a refused grab leaves nothing behind";
}

TEST(X11HotKeyBackendCreation, UnreachableDisplayGivesNone) {
    EXPECT_EQ(X11HotKeyBackend::create(":65000"), nullptr);
}

}  // namespace
}  // namespace kx
