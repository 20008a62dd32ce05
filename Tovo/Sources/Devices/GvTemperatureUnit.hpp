#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tovo {

// A temperature unit of the laser meters, stored in options by raw value.
enum class GvTemperatureUnit : int64_t { celcius = 0, fahrenheit = 1 };

inline std::string_view description(GvTemperatureUnit unit) {
    return unit == GvTemperatureUnit::celcius ? "Celcius" : "Fahrenheit";
}

inline std::optional<GvTemperatureUnit> gvTemperatureUnit(int64_t rawValue) {
    if (rawValue == 0 || rawValue == 1) {
        return static_cast<GvTemperatureUnit>(rawValue);
    }
    return std::nullopt;
}

inline const std::vector<GvTemperatureUnit>& allGvTemperatureUnits() {
    static const std::vector<GvTemperatureUnit> units{GvTemperatureUnit::celcius, GvTemperatureUnit::fahrenheit};
    return units;
}

}  // namespace tovo
