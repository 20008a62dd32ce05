#include "Kx/UI/HotKey/HotKey.hpp"
#include "Kx/UI/HotKey/X11HotKeyBackend.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool, Status) break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kx {
namespace {

// A private X server for one test: Xvfb picks a free display number itself
// and writes it to a pipe (-displayfd), so parallel tests never collide.
class PrivateXServer {
public:
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        const std::string writeFd = std::to_string(fds[1]);
        std::vector<std::string> arguments{"Xvfb", "-displayfd", writeFd, "-nolisten", "tcp", "-screen", "0",
                                           "320x240x24"};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd waiting{fds[0], POLLIN, 0};
        // A bound for a server that never comes up, not a timing.
        while (poll(&waiting, 1, 20'000) > 0) {
            char buffer[16];
            const ssize_t count = read(fds[0], buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            number.append(buffer, static_cast<size_t>(count));
            if (number.find('\n') != std::string::npos) {
                break;
            }
        }
        close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) {
            number.pop_back();
        }
        if (!number.empty()) {
            name_ = ":" + number;
        }
    }

    ~PrivateXServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Empty when the server did not start.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

class X11HotKeyBackendTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.name().empty()) {
            GTEST_SKIP() << "Xvfb is not available";
        }
        keyboard = XOpenDisplay(server.name().c_str());
        int eventBase, errorBase, major, minor;
        if (!keyboard || !XTestQueryExtension(keyboard, &eventBase, &errorBase, &major, &minor)) {
            GTEST_SKIP() << "the X server offers no XTest";
        }
        backend = X11HotKeyBackend::create(server.name());
        ASSERT_NE(backend, nullptr);
        HotKeyBackend::setCurrent(backend);
    }

    void TearDown() override {
        platform::testing::drainMainQueue();
        HotKeyBackend::setCurrent(nullptr);
        backend.reset();
        platform::testing::drainMainQueue();
        if (keyboard) {
            XCloseDisplay(keyboard);
        }
    }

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
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            key(*it, false);
        }
        XFlush(keyboard);
    }

    void tap(KeySym symbol) { type(symbol, {}); }

    bool waitFor(const std::function<bool()>& condition) {
        return platform::testing::runMainQueueUntil(condition, 20.0);
    }

    PrivateXServer server;
    Display* keyboard = nullptr;
    std::shared_ptr<X11HotKeyBackend> backend;
    std::vector<std::string> journal;
    const Shortcut ctrlAltK{XK_k, Shortcut::control | Shortcut::alt};
    // Pressed last in a test: events arrive in order, so once it has fired
    // every earlier key press has been seen.
    const Shortcut sentinel{XK_F2, Shortcut::shift};
    const std::vector<KeySym> ctrlAlt{XK_Control_L, XK_Alt_L};

    void typeSentinel() { type(XK_F2, {XK_Shift_L}); }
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
    EXPECT_EQ(journal, (std::vector<std::string>{"down", "up", "sentinel"}));
}

TEST_F(X11HotKeyBackendTests, FiresWhileNumLockOrCapsLockIsOn) {
    HotKey hotKey(ctrlAltK, [this] { journal.push_back("down"); });
    HotKey end(sentinel, [this] { journal.push_back("sentinel"); });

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

    twin.reset();  // the grab stays for the other one
    type(XK_k, ctrlAlt);
    typeSentinel();
    ASSERT_TRUE(waitFor([this] { return sentinelSeen(); }));
    EXPECT_EQ(journal, (std::vector<std::string>{"down", "sentinel"}));

    hotKey.reset();
    journal.clear();
    type(XK_k, ctrlAlt);
    typeSentinel();
    ASSERT_TRUE(waitFor([this] { return sentinelSeen(); }));
    EXPECT_EQ(journal, std::vector<std::string>{"sentinel"});
}

TEST_F(X11HotKeyBackendTests, CombinationHeldByAnotherProgramIsRefused) {
    Display* other = XOpenDisplay(server.name().c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_k), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    HotKey taken(ctrlAltK, [] {});
    EXPECT_FALSE(taken.isRegistered());
    XCloseDisplay(other);

    HotKey free(ctrlAltK, [] {});
    EXPECT_TRUE(free.isRegistered()) << "a refused grab leaves nothing behind";
}

TEST(X11HotKeyBackendCreation, UnreachableDisplayGivesNone) {
    EXPECT_EQ(X11HotKeyBackend::create(":65000"), nullptr);
}

}  // namespace
}  // namespace kx
