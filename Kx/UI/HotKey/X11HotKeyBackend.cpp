/*
 * Turns shortcuts into key grabs on the root window and key events back into handler calls.
 * Registering maps the key symbol to a key code, grabs it for the first user of a combination and
 * files the handler under a new id; unregistering ungrabs with the last user. Events come in
 * through drain, run on the main queue by the read source or by a block queued after each grab
 * change. One mutex covers the display and the tables, and handlers run after it is released.
 */
#include "Kx/UI/HotKey/X11HotKeyBackend.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadSource.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace kx {

namespace {

// The modifiers a shortcut can name; the others (locks, Mod3, Mod5) are
// ignored when matching a key event.
constexpr unsigned int shortcutMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Gives a mask within shortcutMasks, so it can be compared directly with a filtered event state:
// control and alt give 4 | 8 = 12.
unsigned int modifierMask(uint32_t flags) {
    unsigned int mask = 0;
    if (flags & Shortcut::shift) {
        mask |= ShiftMask;
    }
    if (flags & Shortcut::control) {
        mask |= ControlMask;
    }
    if (flags & Shortcut::alt) {
        mask |= Mod1Mask;
    }
    if (flags & Shortcut::super) {
        mask |= Mod4Mask;
    }
    return mask;
}

// Xlib reports errors through one process-wide handler; it is swapped in
// only around our own grab requests and the round trip that flushes them.
std::atomic<bool> grabRefused{false};

// Returning keeps the program running, where Xlib's default handler would exit. Only BadAccess,
// the server's answer to a combination grabbed by another client, counts as a refusal.
int trapGrabErrors(Display*, XErrorEvent* event) {
    if (event->error_code == BadAccess) {
        grabRefused.store(true);
    }
    return 0;
}

// The map has eight rows of max_keypermod key codes, one row per modifier bit. Num Lock found in
// row 4 gives 1 << 4 = 16, which is Mod2Mask. The result is 0 when no modifier carries the key.
unsigned int numLockMask(Display* display) {
    unsigned int mask = 0;
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) {
        return 0;
    }
    // Unused slots in the map hold 0, so a keyboard without Num Lock must not search for key code
    // 0.
    for (int modifier = 0; modifier < 8 && numLock != 0; ++modifier) {
        for (int index = 0; index < map->max_keypermod; ++index) {
            if (map->modifiermap[modifier * map->max_keypermod + index] == numLock) {
                mask = 1u << modifier;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

}  // namespace

// Held by shared_ptr so that queued blocks can keep weak references and find out that the backend
// is gone.
struct X11HotKeyBackend::Connection : std::enable_shared_from_this<Connection> {
    using Key = std::pair<unsigned int, unsigned int>;  // key code, modifier mask

    struct Registration {
        Key key;
        Handler handler;
    };

    Display* display = nullptr;
    Window root = 0;
    unsigned int numLock = 0;
    std::shared_ptr<platform::ReadSource> source;

    std::mutex mutex;
    std::map<RegistrationId, Registration> registrations;
    // Registrations per combination. The server grab is made when a count leaves 0 and given up
    // when it returns there.
    std::map<Key, size_t> grabCounts;
    // Key code → combination while it is held: the release comes with the
    // modifiers of that moment, which may already be up.
    std::map<unsigned int, Key> held;
    // The key whose press started the keyboard grab that delivers the others.
    unsigned int grabbingKey = 0;
    RegistrationId nextId = 1;

    // X matches a grab's modifiers exactly, so each lock state needs its own grab. With Num Lock
    // at 16 these are 0, 2, 16 and 18; with Num Lock at 0 some repeat, which merely renews our own
    // grab.
    std::array<unsigned int, 4> lockVariants() const {
        return {0u, static_cast<unsigned int>(LockMask), numLock, LockMask | numLock};
    }

    // The caller holds the mutex. Either all lock variants are grabbed or none stays.
    bool grab(const Key& key) {
        grabRefused.store(false);
        XErrorHandler previous = XSetErrorHandler(trapGrabErrors);
        for (unsigned int extra : lockVariants()) {
            XGrabKey(display, static_cast<int>(key.first), key.second | extra, root, False, GrabModeAsync,
                     GrabModeAsync);
        }
        // Errors arrive asynchronously. The round trip brings them in while the trap is still
        // installed; reading the flag earlier could miss a refusal.
        XSync(display, False);
        XSetErrorHandler(previous);
        if (grabRefused.load()) {
            // Another program may hold just one of the variants, so those that succeeded are given
            // back.
            ungrab(key);
            return false;
        }
        return true;
    }

    void ungrab(const Key& key) {
        XErrorHandler previous = XSetErrorHandler(trapGrabErrors);
        for (unsigned int extra : lockVariants()) {
            XUngrabKey(display, static_cast<int>(key.first), key.second | extra, root);
        }
        XSync(display, False);
        XSetErrorHandler(previous);
    }

    // Reads every event the connection holds, also those a round trip has
    // already pulled into Xlib's queue, and calls the handlers unlocked.
    void drain() {
        // Handlers are copied out and called after the lock is gone, since one that registers or
        // unregisters a hot key takes the same non-recursive mutex.
        std::vector<std::pair<Handler, bool>> calls;
        {
            std::lock_guard lock(mutex);
            // display is null once the backend has been destroyed, which stops a drain that was
            // still on its way.
            while (display && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != KeyPress && event.type != KeyRelease) {
                    continue;
                }
                const unsigned int keyCode = event.xkey.keycode;
                const bool pressed = event.type == KeyPress;
                // Drops the lock bits: Ctrl+Alt with Caps Lock arrives as 14 and becomes 12, the
                // mask stored with the registration.
                Key key{keyCode, event.xkey.state & shortcutMasks};
                if (pressed) {
                    if (held.empty()) {
                        grabbingKey = keyCode;
                    }
                    // Auto-repeat comes as further presses without releases
                    // (detectable auto-repeat): one action per real press.
                    if (!held.emplace(keyCode, key).second) {
                        continue;
                    }
                } else {
                    const auto found = held.find(keyCode);
                    if (found == held.end()) {
                        continue;
                    }
                    // If Ctrl and Alt went up before K, the release carries no modifiers and would
                    // match nothing; the combination stored at the press still does.
                    key = found->second;
                    held.erase(found);
                    // Its release ends the grab: keys pressed meanwhile are
                    // released to the focused window, and would otherwise
                    // stay held here and swallow their next press.
                    if (keyCode == grabbingKey) {
                        held.clear();
                    }
                }
                // Hot keys sharing a combination all run, in order of registration, because the
                // map is sorted by rising id.
                for (const auto& [id, registration] : registrations) {
                    if (registration.key == key) {
                        calls.emplace_back(registration.handler, pressed);
                    }
                }
            }
        }
        for (const auto& [handler, pressed] : calls) {
            handler(pressed);
        }
    }

    void scheduleDrain() {
        std::weak_ptr<Connection> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) {
                self->drain();
            }
        });
    }
};

std::shared_ptr<X11HotKeyBackend> X11HotKeyBackend::create(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) {
        return nullptr;
    }
    auto connection = std::make_shared<Connection>();
    connection->display = display;
    connection->root = DefaultRootWindow(display);
    connection->numLock = numLockMask(display);
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    connection->source = platform::ReadSource::create(ConnectionNumber(display), platform::DispatchQueue::main());
    // The connection owns the source and the source owns this handler, so a strong reference would
    // keep both alive for good.
    std::weak_ptr<Connection> weak = connection;
    connection->source->setEventHandler([weak] {
        if (auto self = weak.lock()) {
            self->drain();
        }
    });
    connection->source->resume();
    return std::shared_ptr<X11HotKeyBackend>(new X11HotKeyBackend(std::move(connection)));
}

X11HotKeyBackend::X11HotKeyBackend(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

X11HotKeyBackend::~X11HotKeyBackend() {
    // The source is cancelled before its descriptor is closed. Taking the lock then waits for a
    // drain that is reading events, and the null display tells later ones to stop. Closing the
    // connection also releases its grabs.
    connection_->source->cancel();
    std::lock_guard lock(connection_->mutex);
    XCloseDisplay(connection_->display);
    connection_->display = nullptr;
    connection_->registrations.clear();
}

std::optional<HotKeyBackend::RegistrationId> X11HotKeyBackend::registerHotKey(const Shortcut& shortcut,
                                                                               Handler handler) {
    auto& connection = *connection_;
    std::optional<RegistrationId> id;
    {
        std::lock_guard lock(connection.mutex);
        // Grabs work on key codes, so the symbol is looked up in the mapping of this moment; 0
        // means that no key produces it.
        const KeyCode keyCode = XKeysymToKeycode(connection.display, shortcut.keyCode());
        if (keyCode == 0) {
            KXLOG("[kx] hot key " + shortcut.description() + ": no such key on this keyboard");
            return std::nullopt;
        }
        const Connection::Key key{keyCode, modifierMask(shortcut.modifierFlags())};
        // operator[] creates the entry with 0, so a refused grab has to erase it again. A second
        // registration of the same combination finds 1 and goes to 2 without asking the server.
        auto& count = connection.grabCounts[key];
        if (count == 0 && !connection.grab(key)) {
            connection.grabCounts.erase(key);
            KXLOG("[kx] hot key " + shortcut.description() + " is taken by another program");
        } else {
            ++count;
            id = connection.nextId++;
            connection.registrations.emplace(*id, Connection::Registration{key, std::move(handler)});
        }
    }
    // The round trip may have queued events that the descriptor no longer
    // announces.
    connection.scheduleDrain();
    return id;
}

void X11HotKeyBackend::unregisterHotKey(RegistrationId id) {
    auto& connection = *connection_;
    {
        std::lock_guard lock(connection.mutex);
        const auto found = connection.registrations.find(id);
        // Unknown or already removed ids are ignored, which keeps the count from being lowered
        // twice.
        if (found == connection.registrations.end()) {
            return;
        }
        const Connection::Key key = found->second.key;
        connection.registrations.erase(found);
        if (--connection.grabCounts[key] == 0) {
            connection.grabCounts.erase(key);
            connection.ungrab(key);
        }
    }
    connection.scheduleDrain();
}

}  // namespace kx
