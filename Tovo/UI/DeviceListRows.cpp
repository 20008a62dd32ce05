/*
 * Writes the groups and their identifiers as one line of nested, comma-separated lists; a group
 * without items still appears, with empty brackets.
 */
#include "Tovo/UI/DeviceListRows.hpp"

namespace tovo {

std::string DeviceListRows::description() const {
    std::string text = "[";
    bool firstGroup = true;
    for (const auto& group : groups()) {
        if (!firstGroup) {
            text += ", ";
        }
        firstGroup = false;
        // Qualified because the member description() hides the free function that names a group.
        text += tovo::description(group) + ": [";
        bool first = true;
        for (const auto& identifier : itemsOf(group)) {
            if (!first) {
                text += ", ";
            }
            first = false;
            text += identifier.description();
        }
        text += "]";
    }
    return text + "]";
}

}  // namespace tovo
