#pragma once

namespace platform {

// Virtual key codes of the Mac keyboard, which scripts use with `key code`,
// as X keysym names ("Return" for 36). Null for a code with no key here.
class MacKeyCodes {
public:
    static const char* keysymName(int code);
};

}  // namespace platform
