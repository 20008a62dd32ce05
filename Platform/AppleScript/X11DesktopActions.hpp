#pragma once

#include "Platform/AppleScript/DesktopActions.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct xdo;

namespace platform {

// Desktop actions on an X11 display: keystrokes through libxdo (XTEST),
// locations through xdg-open, application activation by window name or class.
// Mac modifiers map to PC ones: command and control to Ctrl, option to Alt.
// Characters missing from the keyboard map are bound to spare key codes for
// as long as this object lives, so the receiving client can still look them
// up when it handles the event (binding and unbinding per key loses them).
class X11DesktopActions : public DesktopActions {
public:
    // Null when the display cannot be opened. `display` null: $DISPLAY.
    static std::unique_ptr<X11DesktopActions> create(const char* display = nullptr, std::string openCommand = "xdg-open");
    ~X11DesktopActions() override;

    void keystroke(const std::string& text, Modifiers modifiers) override;
    void keyCode(int code, Modifiers modifiers) override;
    void activate(const std::string& application) override;
    void openLocation(const std::string& url) override;

private:
    X11DesktopActions(xdo* handle, std::string openCommand);
    void sendKeysym(unsigned long keysym, Modifiers modifiers);
    unsigned char keycodeFor(unsigned long keysym, bool& needsShift);

    xdo* xdo_;
    std::string openCommand_;
    std::vector<unsigned char> spareKeycodes_;
    std::map<unsigned long, unsigned char> boundKeysyms_;
    size_t nextSpare_ = 0;
    bool sparesSearched_ = false;
};

}  // namespace platform
