/*
 * Turns distances in meters into measure texts to post, and sends the meter its one-letter
 * commands. A distance is converted to the chosen unit, rounded there and written as decimal text,
 * followed by the unit's short name if the user wants it; one that cannot be rounded is logged and
 * not posted. Triggering and mode switching first ask commandable() whether the link can take a
 * letter, and the constant-mode flag then decides which letters are sent.
 */
#include "Tovo/Sources/Devices/DistoDevice.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/DistoTransport.hpp"
#include "Tovo/Sources/Util/OptionValue.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace tovo {

std::string_view DistoDevice::description(Unit unit) {
    switch (unit) {
    case Unit::feet: return "Feet";
    case Unit::inch: return "Inch";
    case Unit::meters: return "Meters";
    }
    return "";
}

std::string_view DistoDevice::shortName(Unit unit) {
    switch (unit) {
    case Unit::feet: return "ft";
    case Unit::inch: return "in";
    case Unit::meters: return "m";
    }
    return "";
}

// The factors are units per meter: 2 meters give about 6.56 feet or 78.74 inches.
float DistoDevice::fromMetric(Unit unit, float meters) {
    switch (unit) {
    case Unit::feet: return meters * 3.28084f;
    case Unit::inch: return meters * 39.37f;
    case Unit::meters: break;
    }
    return meters;
}

// A number outside 0 to 2 gives nothing, whereas setOptions() falls back to feet. The bounds must
// follow the enumerators, because the cast checks nothing itself.
std::optional<DistoDevice::Unit> DistoDevice::unit(int64_t rawValue) {
    if (rawValue < 0 || rawValue > 2) {
        return std::nullopt;
    }
    return static_cast<Unit>(rawValue);
}

std::string_view DistoDevice::description(RoundDown rounding) {
    switch (rounding) {
    case RoundDown::none: return "No";
    case RoundDown::half: return "1/2";
    case RoundDown::quarter: return "1/4";
    case RoundDown::eighth: return "1/8";
    }
    return "";
}

float DistoDevice::divisor(RoundDown rounding) {
    switch (rounding) {
    case RoundDown::none: return 1;
    case RoundDown::half: return 2;
    case RoundDown::quarter: return 4;
    case RoundDown::eighth: return 8;
    }
    return 1;
}

// An eighth such as 0.125 needs three decimals, more than the two that whole values and halves
// get.
std::string_view DistoDevice::stringFormat(RoundDown rounding) {
    return rounding == RoundDown::quarter || rounding == RoundDown::eighth ? "%.4f" : "%.2f";
}

std::optional<DistoDevice::RoundDown> DistoDevice::roundDown(int64_t rawValue) {
    if (rawValue < 0 || rawValue > 3) {
        return std::nullopt;
    }
    return static_cast<RoundDown>(rawValue);
}

std::optional<float> DistoDevice::round(RoundDown rounding, float value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    if (rounding == RoundDown::none) {
        return value;
    }
    const float d = divisor(rounding);
    // Scaling by the divisor twice leaves two truncations, one here and one after dividing once.
    // With quarters, 3.3 becomes 52.8, then 52, then 13, and 13 / 4 gives 3.25; -3.3 gives -3.25,
    // since the casts cut toward zero.
    const float scaled = value * d * d;
    // 2^63 is exact in single precision; the int64 range is [-2^63, 2^63).
    constexpr float limit = 9223372036854775808.0f;
    // A finite value can still leave the int64 range, or become infinite, once it is scaled.
    // Casting such a float to an integer is undefined, so it is turned away first.
    if (!(scaled >= -limit && scaled < limit)) {
        return std::nullopt;
    }
    const auto k = static_cast<int64_t>(scaled);
    const auto m = static_cast<int64_t>(static_cast<float>(k) * (1.0f / d));
    return static_cast<float>(m) / d;
}

// Also called for log lines before round() has rejected anything, so it must cope with values that
// are not finite.
std::string DistoDevice::text(float value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Fixed notation holds every finite single-precision value in well
    // under this many characters.
    char buffer[128];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // The shortest form of a whole number has no point: 3 is written as "3" and becomes "3.0"
    // here.
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

DistoDevice::DistoDevice(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::leicaDisto);
}

// The enums are stored as their raw numbers under the keys that setOptions() reads back, so
// renumbering them would change the meaning of stored options.
platform::Value::Dictionary DistoDevice::options() const {
    auto options = Device::options();
    options["constantReadMode"] = platform::Value(constantReadMode);
    options["unitFormat"] = platform::Value(static_cast<int64_t>(unitFormat));
    options["roundDownRange"] = platform::Value(static_cast<int64_t>(roundDownRange));
    options["displayUnits"] = platform::Value(displayUnits);
    return options;
}

// An option that yields no value leaves its field as it was, while a number out of range resets it
// to the default: roundDownRange 3 selects eighths, 4 selects no rounding. Only the fields change
// here; the meter is told in applyUserOptions().
void DistoDevice::setOptions(const platform::Value::Dictionary& options) {
    Device::setOptions(options);
    if (auto value = OptionValue::boolean(options, "constantReadMode")) {
        constantReadMode = *value;
    }
    if (auto raw = OptionValue::integer(options, "unitFormat")) {
        unitFormat = raw == 1 ? Unit::inch : raw == 2 ? Unit::meters : Unit::feet;
    }
    if (auto raw = OptionValue::integer(options, "roundDownRange")) {
        roundDownRange = *raw >= 1 && *raw <= 3 ? static_cast<RoundDown>(*raw) : RoundDown::none;
    }
    if (auto value = OptionValue::boolean(options, "displayUnits")) {
        displayUnits = *value;
    }
}

void DistoDevice::didReceiveNewDistance(float value) {
    log("[tovo] [disto] Distance = " + text(value) + ", unit = " + std::string(description(unitFormat)) +
        ", round = " + std::string(description(roundDownRange)));
    // Conversion comes before rounding, so the fraction is one of the user's unit: 1 meter is
    // 3.28084 feet, and quarters make it 3.25. Rounded first, it would be posted as 3.28084.
    const auto rounded = round(roundDownRange, fromMetric(unitFormat, value));
    if (!rounded) {
        // Not a distance, or beyond what the rounding can step through.
        log("[tovo] [disto] Distance cannot be posted: " + text(value));
        emptyReceiveBuffer("a distance");
        return;
    }
    std::string converted = text(*rounded);
    if (displayUnits) {
        converted += " " + std::string(shortName(unitFormat));
    }
    log("[tovo] [disto] Converted = " + converted);
    post(Scan::withMeasure(converted), false);
    emptyReceiveBuffer("a distance");
}

void DistoDevice::didReceiveDeviceType(const std::string& value) {
    log("[tovo] [disto] Model = " + value);
    emptyReceiveBuffer("the model");
}

// The meter's readings come on characteristics of their own, never through
// the receive buffer: what lies there when one arrives is none of them.
void DistoDevice::emptyReceiveBuffer(std::string_view arrival) {
    if (!transport()) {
        return;
    }
    size_t dropped = 0;
    // Returning empty data clears the buffer. The count is read right after this call, so the
    // callback has to run before the call returns.
    transport()->updateReceivedData([&dropped](platform::Data buffer) {
        dropped = buffer.size();
        return platform::Data();
    });
    if (dropped > 0) {
        log("[tovo] dropped " + std::to_string(dropped) + " received bytes as " + std::string(arrival) + " arrived");
    }
}

void DistoDevice::send(std::string_view command) {
    if (!transport()) {
        return;
    }
    transport()->send(transport()->makeRequest(platform::Data::fromString(command), 1, std::nullopt));
}

platform::Result<void> DistoDevice::commandable() const {
    if (state() != ConnectionState::connected) {
        return std::unexpected(TovoError::deviceNotConnected().error());
    }
    // The cast gives null both for a missing transport and for one of another kind, so one error
    // covers the two.
    auto disto = std::dynamic_pointer_cast<DistoTransport>(transport());
    if (!disto) {
        return std::unexpected(TovoError::transportError("DistoTransport is needed instead Optional<Transport>").error());
    }
    if (!disto->sendCharacteristic()) {
        std::string uuid(DistoTransport::commandCharacteristicText);
        std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return std::unexpected(
            TovoError::characteristicNotInitialized("Required send characteristic '" + uuid + "'").error());
    }
    return {};
}

// Repeating the current mode sends nothing and still succeeds. The flag is set as soon as the
// letter is handed over, without waiting for an answer from the meter.
platform::Result<void> DistoDevice::switchConstantMode(bool on) {
    if (auto ready = commandable(); !ready) {
        return ready;
    }
    if (isConstantModeEnabled() != on) {
        send(on ? "t" : "s");
        setConstantModeEnabled(on);
    }
    return {};
}

// There is no completion to report to, so a request of another type, or one the link cannot take,
// ends silently.
void DistoDevice::triggerReading(TriggerReadType dataType) {
    if (dataType != TriggerReadType::rfid || !commandable()) {
        return;
    }
    // Outside constant mode "o" has to go ahead of "g"; within it "g" goes alone.
    if (!isConstantModeEnabled()) {
        send("o");
    }
    send("g");
}

// The completion runs before this method returns. The stored constantReadMode option is left
// alone, so a later applyUserOptions() goes by the option again.
void DistoDevice::enableConstantMode(bool on, Completion complete) {
    auto result = switchConstantMode(on);
    if (complete) {
        complete(std::move(result));
    }
}

void DistoDevice::applyUserOptions(Completion complete) {
    // With nothing applied to the transport there is no letter to send, and success is reported.
    // It is still reported through the main queue, so the caller's completion does not run inside
    // this call.
    if (!applyTransportOptionsIfConnected()) {
        platform::DispatchQueue::main()->async([complete] {
            if (complete) {
                complete({});
            }
        });
        return;
    }
    // The queued block does not keep the device alive. If the device is gone by then, nothing is
    // sent, saved or reported.
    std::weak_ptr<Device> weakSelf = weak_from_this();
    platform::DispatchQueue::main()->async([weakSelf, complete] {
        auto self = std::static_pointer_cast<DistoDevice>(weakSelf.lock());
        if (!self) {
            return;
        }
        // The options are saved only once the switch has succeeded, and a failed switch is passed
        // on to the completion.
        auto result = self->switchConstantMode(self->constantReadMode);
        if (result) {
            DeviceManagerDelegate::shared()->saveOptions(self);
        }
        if (complete) {
            complete(std::move(result));
        }
    });
}

}  // namespace tovo
