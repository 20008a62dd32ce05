#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovo {

// The Battery Power State byte of the Battery Service, two bits per field.
class BatteryPowerState {
public:
    enum class ParameterValue : uint8_t { notAvailable = 0, unsupported = 1, no = 2, yes = 3 };
    static std::optional<ParameterValue> parameterValue(uint8_t rawValue);
    static std::string_view description(ParameterValue value);

    explicit BatteryPowerState(uint8_t rawValue);
    // All four fields not available.
    static const std::shared_ptr<BatteryPowerState>& unknown();

    ParameterValue batteryPresent;
    ParameterValue discharging;
    ParameterValue charging;
    ParameterValue criticalLowLevel;

    friend bool operator==(const BatteryPowerState&, const BatteryPowerState&) = default;
    std::string description() const;
};

}  // namespace tovo
