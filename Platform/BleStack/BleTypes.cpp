/*
 * Turns a property bit mask into readable text by walking a fixed table, so the order follows the
 * table.
 */
#include "Platform/BleStack/BleTypes.hpp"

#include <array>
#include <utility>

namespace platform {

std::string describeProperties(BleCharacteristicProperties properties) {
    static constexpr std::array<std::pair<BleCharacteristicProperties, const char*>, 8> names{{
        {BleProperty::broadcast, "broadcast"},
        {BleProperty::read, "read"},
        {BleProperty::writeWithoutResponse, "writeWithoutResponse"},
        {BleProperty::write, "write"},
        {BleProperty::notify, "notify"},
        {BleProperty::indicate, "indicate"},
        {BleProperty::authenticatedSignedWrites, "authenticatedSignedWrites"},
        {BleProperty::extendedProperties, "extendedProperties"},
    }};
    std::string text = "[";
    for (const auto& [bit, name] : names) {
        // Bits outside the table are skipped; 0x12 gives "[read, notify]" and 0 gives "[]".
        if (properties & bit) {
            // The opening bracket is already one character, so a longer text means a name precedes
            // this one.
            if (text.size() > 1) {
                text += ", ";
            }
            text += name;
        }
    }
    return text + "]";
}

} // namespace platform
