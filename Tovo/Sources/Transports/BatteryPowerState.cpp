/*
 * Unpacks a battery state byte into four two-bit fields and words them for display. The
 * constructor splits the byte, and equality with the shared all-zero state decides whether
 * description() gives one short text or lists the fields.
 */
#include "Tovo/Sources/Transports/BatteryPowerState.hpp"

namespace tovo {

std::optional<BatteryPowerState::ParameterValue> BatteryPowerState::parameterValue(uint8_t rawValue) {
    // Rejects values wider than two bits, so the cast below yields a named enumerator.
    if (rawValue > 3) {
        return std::nullopt;
    }
    return static_cast<ParameterValue>(rawValue);
}

std::string_view BatteryPowerState::description(ParameterValue value) {
    switch (value) {
    case ParameterValue::notAvailable: return "n/a";
    case ParameterValue::unsupported: return "unsupported";
    case ParameterValue::no: return "no";
    case ParameterValue::yes: return "yes";
    }
    return "n/a";
}

// Fields run from the lowest bits up, and each mask keeps the cast within 0 to 3. For 0xBB they
// are 3, 2, 3, 2: present yes, discharging no, charging yes, critical no.
BatteryPowerState::BatteryPowerState(uint8_t rawValue)
    : batteryPresent(static_cast<ParameterValue>(rawValue & 0x03)),
      discharging(static_cast<ParameterValue>((rawValue >> 2) & 0x03)),
      charging(static_cast<ParameterValue>((rawValue >> 4) & 0x03)),
      criticalLowLevel(static_cast<ParameterValue>((rawValue >> 6) & 0x03)) {}

const std::shared_ptr<BatteryPowerState>& BatteryPowerState::unknown() {
    static const auto state = std::make_shared<BatteryPowerState>(0);
    return state;
}

std::string BatteryPowerState::description() const {
    if (*this == *unknown()) {
        return "n/a";
    }
    return "Battery present: " + std::string(description(batteryPresent)) +
           ", discharging: " + std::string(description(discharging)) +
           ", charging: " + std::string(description(charging)) +
           ", criticalLowLevel: " + std::string(description(criticalLowLevel));
}

}  // namespace tovo
