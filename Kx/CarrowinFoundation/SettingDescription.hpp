/*
 * Turns a value into text through a branch chosen from its type at compile time, unwrapping
 * optionals recursively.
 */
#pragma once

#include "Kx/CarrowinFoundation/DebugText.hpp"

#include <optional>
#include <string>
#include <type_traits>

namespace carrowin {

// The text of a setting's value in an accessor's description.
class SettingDescription {
public:
    template <class T>
    static std::string text(const T& value) {
        // Comes before the arithmetic branch, which would also accept bool.
        if constexpr (std::is_same_v<T, bool>) {
            return value ? "true" : "false";
        } else if constexpr (std::is_arithmetic_v<T>) {
            // Unary plus promotes small types, so a uint8_t reaches debugText as an int.
            return debugText(+value);
        } else if constexpr (requires { value.has_value(); *value; }) {
            return value.has_value() ? text(*value) : "nil";
        } else {
            return debugText(value);
        }
    }
};

} // namespace carrowin
