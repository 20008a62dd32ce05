#include "Platform/AppleScript/AppleScriptError.hpp"

namespace platform {

std::string AppleScriptError::description() const {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "{" + std::to_string(...).
    std::string out = message;
    out += " @ ";
    if (range) {
        out += '{';
        out += std::to_string(range->location);
        out += ", ";
        out += std::to_string(range->length);
        out += '}';
    } else {
        out += "no range";
    }
    return out;
}

}  // namespace platform
