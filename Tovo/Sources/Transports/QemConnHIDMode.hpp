/*
 * Maps a raw number to a keyboard mode; anything outside 0 to 2 gives nullopt, never an unnamed
 * enum value.
 */
#pragma once

#include <cstdint>
#include <optional>

namespace tovo {

// The serial module's keyboard mode.
enum class QemConnHIDMode : int64_t { ble = 0, ios = 1, win10 = 2 };

inline std::optional<QemConnHIDMode> qemConnHIDMode(int64_t rawValue) {
    if (rawValue < 0 || rawValue > 2) {
        return std::nullopt;
    }
    return static_cast<QemConnHIDMode>(rawValue);
}

}  // namespace tovo
