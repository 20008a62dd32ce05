/*
 * Plays scripted desktop actions on an X display through one libxdo handle, which the object owns
 * from create() to its destructor. Typed text takes one of two routes: plain printable ASCII goes
 * to libxdo whole, while other text is decoded into code points, turned into keysyms and sent key
 * by key. The second route may rebind spare key codes, and those bindings are shared state that
 * lasts across calls until the destructor clears them. Window activation uses the same handle, but
 * opening a location starts a separate process. Failures surface as ScriptException, except in
 * create(), which returns null.
 */
#include "Platform/AppleScript/X11DesktopActions.hpp"

#include "Platform/AppleScript/AppleScriptError.hpp"
#include "Platform/AppleScript/MacKeyCodes.hpp"
#include "Platform/AppleScript/ScriptException.hpp"
#include "Platform/AppleScript/Text.hpp"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

extern "C" {
#include <xdo.h>
}
#include <X11/XKBlib.h>
#include <X11/keysym.h>

extern char** environ;

namespace platform {

namespace {

// In microseconds, as libxdo expects: 12 ms per key, which sendKeysym splits evenly between press
// and release.
constexpr useconds_t keyDelay = 12000;

// Must agree with sequenceFor, which maps the same modifiers to names. Command and control
// together still give a single Ctrl.
int modifierMask(Modifiers m) {
    int mask = 0;
    if (m & (ModifierCommand | ModifierControl)) mask |= ControlMask;
    if (m & ModifierOption) mask |= Mod1Mask;
    if (m & ModifierShift) mask |= ShiftMask;
    return mask;
}

// Builds the text form libxdo parses: option and shift with "Left" give "alt+shift+Left".
std::string sequenceFor(const char* keysymName, Modifiers m) {
    std::string s;
    if (m & (ModifierCommand | ModifierControl)) s += "ctrl+";
    if (m & ModifierOption) s += "alt+";
    if (m & ModifierShift) s += "shift+";
    return s + keysymName;
}

// Matches the application's name as a whole window title, as the end of one
// ("Search - Google Chrome") or as a window class ("Google-chrome").
std::string windowPattern(const std::string& s) {
    // "Google Chrome" becomes "(^|[ -])Google[ -]Chrome$", so a space in the name also matches the
    // hyphen of a window class.
    std::string out = "(^|[ -])";
    for (char c : s) {
        if (c == ' ') {
            out += "[ -]";
            continue;
        }
        // Regex characters in a name must match literally: "Notepad++" becomes "Notepad\+\+".
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out + "$";
}

unsigned long keysymForCodePoint(char32_t cp) {
    if (cp == '\n' || cp == '\r') return XK_Return;
    if (cp == '\t') return XK_Tab;
    if (cp == 0x08) return XK_BackSpace;
    // Latin-1 keysyms have the same numbers as their characters. Other characters use X11's
    // Unicode range, so U+20AC gives 0x010020AC.
    if ((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    return 0x01000000UL | cp;
}

}  // namespace

std::unique_ptr<X11DesktopActions> X11DesktopActions::create(const char* display, std::string openCommand) {
    xdo_t* handle = xdo_new(display);
    if (!handle) return nullptr;
    // The constructor is private, so make_unique cannot reach it. The null test above matters
    // because the destructor dereferences the handle.
    return std::unique_ptr<X11DesktopActions>(new X11DesktopActions(handle, std::move(openCommand)));
}

X11DesktopActions::X11DesktopActions(xdo* handle, std::string openCommand) : xdo_(handle), openCommand_(std::move(openCommand)) {}

X11DesktopActions::~X11DesktopActions() {
    Display* dpy = xdo_->xdpy;
    // The keyboard map belongs to the X server and outlives this client, so added bindings have to
    // be removed before the connection closes.
    for (const auto& [keysym, keycode] : boundKeysyms_) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(dpy, keycode, 1, &none, 1);
    }
    XSync(dpy, False);
    xdo_free(xdo_);
}

unsigned char X11DesktopActions::keycodeFor(unsigned long keysym, bool& needsShift) {
    Display* dpy = xdo_->xdpy;
    needsShift = false;
    // A bound key code carries its keysym with and without shift, so needsShift stays false.
    if (auto it = boundKeysyms_.find(keysym); it != boundKeysyms_.end()) return it->second;
    KeyCode code = XKeysymToKeycode(dpy, keysym);
    if (code != 0) {
        // For "A" the key's plain level holds "a" and its shifted level "A", so shift is needed;
        // for "a" the plain level already matches.
        needsShift = XkbKeycodeToKeysym(dpy, code, 0, 0) != keysym && XkbKeycodeToKeysym(dpy, code, 0, 1) == keysym;
        return code;
    }
    if (!sparesSearched_) {
        sparesSearched_ = true;
        int minCode = 0;
        int maxCode = 0;
        XDisplayKeycodes(dpy, &minCode, &maxCode);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        for (int c = minCode; map && c <= maxCode; ++c) {
            bool empty = true;
            // The map is a flat table with perCode entries per key code. With minCode 8 and
            // perCode 7, code 10 starts at index 14. A code is spare only if its whole row is
            // NoSymbol.
            for (int k = 0; k < perCode && empty; ++k) empty = map[(c - minCode) * perCode + k] == NoSymbol;
            if (empty) spareKeycodes_.push_back(static_cast<unsigned char>(c));
        }
        if (map) XFree(map);
    }
    if (spareKeycodes_.empty()) {
        throw ScriptException(errors::cantMakeType, "The keyboard map has no free key for \u201C" + std::string(XKeysymToString(keysym) ? XKeysymToString(keysym) : "?") + "\u201D.");
    }
    // Spares are reused in turn: with three of them, the fourth new keysym takes the first spare
    // again.
    unsigned char spare = spareKeycodes_[nextSpare_ % spareKeycodes_.size()];
    ++nextSpare_;
    // Drops the keysym that held this spare before; otherwise a later look-up would return a code
    // that now types another character.
    for (auto it = boundKeysyms_.begin(); it != boundKeysyms_.end(); ++it) {
        if (it->second == spare) {
            boundKeysyms_.erase(it);
            break;
        }
    }
    // The same keysym on both levels makes the character independent of shift.
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(dpy, spare, 2, syms, 1);
    // Waits until the server has handled the new mapping before the code is used in a key event.
    XSync(dpy, False);
    boundKeysyms_[keysym] = spare;
    return spare;
}

void X11DesktopActions::sendKeysym(unsigned long keysym, Modifiers modifiers) {
    bool needsShift = false;
    charcodemap_t key{};
    key.code = keycodeFor(keysym, needsShift);
    key.symbol = keysym;
    key.modmask = modifierMask(modifiers) | (needsShift ? ShiftMask : 0);
    // keycodeFor has already done any binding, so libxdo must not bind the key itself.
    key.needs_binding = 0;
    int mods = 0;
    xdo_send_keysequence_window_list_do(xdo_, CURRENTWINDOW, &key, 1, True, &mods, keyDelay / 2);
    xdo_send_keysequence_window_list_do(xdo_, CURRENTWINDOW, &key, 1, False, &mods, keyDelay / 2);
    XFlush(xdo_->xdpy);
}

void X11DesktopActions::keystroke(const std::string& text, Modifiers modifiers) {
    // libxdo types printable ASCII reliably; line ends, tabs and everything
    // else go key by key.
    bool printable = true;
    for (char c : text) printable = printable && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    // Text with modifiers takes the slower route, since xdo_enter_text_window has no parameter for
    // them.
    if (printable && modifiers == ModifierNone) {
        xdo_enter_text_window(xdo_, CURRENTWINDOW, text.c_str(), keyDelay);
        return;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        // decode advances pos past the character it read, which is what ends the loop.
        char32_t cp = ascript::text::decode(text, pos);
        sendKeysym(keysymForCodePoint(cp), modifiers);
    }
}

void X11DesktopActions::keyCode(int code, Modifiers modifiers) {
    const char* name = MacKeyCodes::keysymName(code);
    if (!name) throw ScriptException(-50, "Parameter error.");
    xdo_send_keysequence_window(xdo_, CURRENTWINDOW, sequenceFor(name, modifiers).c_str(), keyDelay);
}

void X11DesktopActions::activate(const std::string& application) {
    // Naming System Events succeeds without any window search.
    if (ascript::text::equalsIgnoringCase(application, "System Events")) return;
    std::string pattern = windowPattern(application);
    xdo_search_t search{};
    search.winname = pattern.c_str();
    search.winclass = pattern.c_str();
    search.winclassname = pattern.c_str();
    search.searchmask = SEARCH_NAME | SEARCH_CLASS | SEARCH_CLASSNAME | SEARCH_ONLYVISIBLE;
    search.only_visible = 1;
    // One matching field, title or either class string, is enough.
    search.require = xdo_search::SEARCH_ANY;
    search.max_depth = -1;
    Window* windows = nullptr;
    unsigned int count = 0;
    xdo_search_windows(xdo_, &search, &windows, &count);
    if (count == 0 || !windows) {
        if (windows) free(windows);
        throw ScriptException(errors::cantGet, "Can\u2019t get application \"" + application + "\".");
    }
    // With several matches the first one returned wins. The array is ours to free, so the window
    // id is copied out first.
    Window target = windows[0];
    free(windows);
    // Falls back to setting the focus directly when the activation request fails.
    if (xdo_activate_window(xdo_, target) != 0) xdo_focus_window(xdo_, target);
    XFlush(xdo_->xdpy);
}

void X11DesktopActions::openLocation(const std::string& url) {
    // The URL goes to the opener as one argument; no shell sees it.
    const char* argv[] = {openCommand_.c_str(), url.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, openCommand_.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ);
    int status = 0;
    if (rc == 0) {
        // Blocks until the opener exits, starting over when a signal interrupts the wait.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw ScriptException(errors::generic, "Can\u2019t open location \"" + url + "\".");
    }
}

}  // namespace platform
