#pragma once

#include "Platform/AppleScript/DesktopActions.hpp"

namespace brindle {

// What scripts act through when there is no X display: shell commands and
// dialogs work, keystrokes, activation and opened locations are logged and
// dropped.
class HeadlessDesktopActions : public platform::DesktopActions {
public:
    void keystroke(const std::string& text, platform::Modifiers modifiers) override;
    void keyCode(int code, platform::Modifiers modifiers) override;
    void activate(const std::string& application) override;
    void openLocation(const std::string& url) override;
};

}  // namespace brindle
