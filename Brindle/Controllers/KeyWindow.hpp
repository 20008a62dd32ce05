#pragma once

namespace brindle {

// Whether one of the application's windows is key, that is holds the
// keyboard focus. Scripts that may not run while the application is in
// front ask this once per scan.
class KeyWindow {
public:
    static bool applicationHasKeyWindow();

private:
    // Under X11 the server is asked where the input focus is now; Qt's own
    // idea of the active window follows the focus events, and it clears it
    // only some time after another client took the focus.
    static bool x11HasKeyWindow(bool& answered);
};

}  // namespace brindle
