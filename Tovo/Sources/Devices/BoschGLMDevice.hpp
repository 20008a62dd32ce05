#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Devices/GvDistanceUnit.hpp"
#include "Tovo/Sources/Devices/GvTemperatureUnit.hpp"

namespace tovo {

// A Bosch GLM laser meter. Its measuring protocol is not spoken here: the
// driver keeps and persists the meter's posting options and otherwise runs
// as the base device.
class BoschGLMDevice : public Device {
public:
    BoschGLMDevice(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType) const override { return false; }

    bool postOnlyNumbers = false;
    GvDistanceUnit postDistanceUnits = GvDistanceUnit::meter();
    GvTemperatureUnit postTempUnits = GvTemperatureUnit::celcius;
};

}  // namespace tovo
