/*
 * Stands in for desktop actions without a display by logging each request and doing nothing else.
 */
#include "Brindle/Controllers/HeadlessDesktopActions.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"

namespace brindle {

void HeadlessDesktopActions::keystroke(const std::string& text, platform::Modifiers) {
    // The log gets the length and not the text. size() counts bytes, so "é" in UTF-8 counts as 2.
    KXLOG("No display: keystroke of " + std::to_string(text.size()) + " bytes dropped");
}

void HeadlessDesktopActions::keyCode(int code, platform::Modifiers) {
    KXLOG("No display: key code " + std::to_string(code) + " dropped");
}

void HeadlessDesktopActions::activate(const std::string& application) {
    KXLOG("No display: activate " + application + " dropped");
}

void HeadlessDesktopActions::openLocation(const std::string& url) {
    KXLOG("No display: open location " + url + " dropped");
}

}  // namespace brindle
