#pragma once

#include <string>
#include <string_view>

namespace brindle {

// The groups of the script list, in display order.
enum class ScriptListLabel { defaultScripts, userScripts };

inline std::string_view rawValue(ScriptListLabel label) {
    return label == ScriptListLabel::defaultScripts ? "Default Scripts" : "User Scripts";
}

inline std::string description(ScriptListLabel label) {
    return std::string(rawValue(label));
}

}  // namespace brindle
