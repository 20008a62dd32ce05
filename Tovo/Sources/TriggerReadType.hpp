/*
 * Defines the kinds of triggered reading, with a checked conversion from raw numbers, a display
 * name and a list for iteration.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// What a triggered reading asks for.
enum class TriggerReadType : int64_t { barcode = 0, rfid = 1 };

// A bare cast would accept 2 or -1 and give a value with no enumerator, hence the range check
// first.
inline std::optional<TriggerReadType> triggerReadType(int64_t rawValue) {
    if (rawValue < 0 || rawValue > 1) {
        return std::nullopt;
    }
    return static_cast<TriggerReadType>(rawValue);
}

inline std::string_view description(TriggerReadType type) {
    return type == TriggerReadType::barcode ? "Barcode" : "RFID";
}

inline constexpr std::array<TriggerReadType, 2> allTriggerReadTypes{TriggerReadType::barcode, TriggerReadType::rfid};

}  // namespace tovo
