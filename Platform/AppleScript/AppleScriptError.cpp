#include "Platform/AppleScript/AppleScriptError.hpp"

namespace platform {

std::string AppleScriptError::description() const {
    std::string out = message + " @ ";
    if (range) {
        out += "{" + std::to_string(range->location) + ", " + std::to_string(range->length) + "}";
    } else {
        out += "no range";
    }
    return out;
}

}  // namespace platform
