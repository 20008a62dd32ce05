/*
 * Gives a link's three states fixed integer values, with a checked way in from a raw number and a
 * lower-case name for each state.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// Link state shared by devices and transports.
enum class ConnectionState : int64_t { disconnected = 0, connecting = 1, connected = 2 };

inline std::optional<ConnectionState> connectionState(int64_t rawValue) {
    if (rawValue < 0 || rawValue > 2) {
        return std::nullopt;
    }
    return static_cast<ConnectionState>(rawValue);
}

inline std::string_view description(ConnectionState state) {
    switch (state) {
    case ConnectionState::disconnected: return "disconnected";
    case ConnectionState::connecting: return "connecting";
    case ConnectionState::connected: return "connected";
    }
    // Reached only by a value outside the three enumerators.
    return "disconnected";
}

}  // namespace tovo
