#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Devices/DistoDeviceProtocol.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tovo {

// A laser distance meter: each distance the meter notifies, in meters, is
// converted to the user's unit, rounded down to the chosen fraction and
// posted as a measure. Measuring and the meter's constant measuring are
// commanded by single letters.
class DistoDevice : public Device, public DistoDeviceProtocol {
public:
    enum class Unit : int64_t { feet = 0, inch = 1, meters = 2 };
    enum class RoundDown : int64_t { none = 0, half = 1, quarter = 2, eighth = 3 };

    static std::string_view description(Unit unit);
    static std::string_view shortName(Unit unit);
    static float fromMetric(Unit unit, float meters);
    static std::optional<Unit> unit(int64_t rawValue);

    static std::string_view description(RoundDown rounding);
    static float divisor(RoundDown rounding);
    static std::string_view stringFormat(RoundDown rounding);
    static std::optional<RoundDown> roundDown(int64_t rawValue);
    // Down to a multiple of the step, toward zero; none when the value is
    // not finite or too large for the 64-bit steps.
    static std::optional<float> round(RoundDown rounding, float value);

    // The shortest decimal text that reads back as the same value, always
    // with a fraction ("3.0").
    static std::string text(float value);

    DistoDevice(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    void applyUserOptions(Completion complete) override;
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType dataType) const override { return dataType == TriggerReadType::rfid; }
    void triggerReading(TriggerReadType dataType) override;
    bool supportsConstantReadMode() const override { return true; }
    void enableConstantMode(bool on, Completion complete) override;

    void didReceiveNewDistance(float value) override;
    void didReceiveDeviceType(const std::string& value) override;

    // Writes one command letter, unobserved.
    void send(std::string_view command);

    Unit unitFormat = Unit::feet;
    RoundDown roundDownRange = RoundDown::none;
    bool displayUnits = false;
    bool constantReadMode = false;

private:
    platform::Result<void> commandable() const;
    platform::Result<void> switchConstantMode(bool on);
    // `arrival` names what came, for the line that counts the bytes dropped.
    void emptyReceiveBuffer(std::string_view arrival);
};

}  // namespace tovo
