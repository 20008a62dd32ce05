/*
 * Keeps three posting options beside the base device's and converts them to and from a settings
 * dictionary. The base class handles its own keys first in both directions, and a key that is
 * absent on the way in leaves its field unchanged.
 */
#include "Tovo/Sources/Devices/BoschGLMDevice.hpp"

#include "Tovo/Sources/Util/OptionValue.hpp"

namespace tovo {

BoschGLMDevice::BoschGLMDevice(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::boschGLM);
}

platform::Value::Dictionary BoschGLMDevice::options() const {
    auto options = Device::options();
    options["postOnlyNumbers"] = platform::Value(postOnlyNumbers);
    options["postDistanceUnits"] = platform::Value(postDistanceUnits.code());
    options["postTempUnits"] = platform::Value(static_cast<int64_t>(postTempUnits));
    return options;
}

void BoschGLMDevice::setOptions(const platform::Value::Dictionary& options) {
    Device::setOptions(options);
    if (auto value = OptionValue::boolean(options, "postOnlyNumbers")) {
        postOnlyNumbers = *value;
    }
    if (auto code = OptionValue::integer(options, "postDistanceUnits")) {
        // The distance unit is built from whatever integer is stored, whereas the temperature unit
        // below changes only if the number maps to a known one.
        postDistanceUnits = GvDistanceUnit(*code);
    }
    if (auto raw = OptionValue::integer(options, "postTempUnits")) {
        if (auto unit = gvTemperatureUnit(*raw)) {
            postTempUnits = *unit;
        }
    }
}

}  // namespace tovo
