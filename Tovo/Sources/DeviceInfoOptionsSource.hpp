#pragma once

#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/DeviceType.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tovo {

// Where a found device's options come from: the manager's global options per
// type, its stored options per device, and the settings' defaults per type.
// The manager registers itself with setShared(); until then nothing is
// stored anywhere.
class DeviceInfoOptionsSource {
public:
    static constexpr std::string_view defaultDeviceSettingsKey = "Tovo.defaultDeviceSettings";

    virtual ~DeviceInfoOptionsSource() = default;

    static std::shared_ptr<DeviceInfoOptionsSource> shared();
    // nullptr goes back to the empty source.
    static void setShared(std::shared_ptr<DeviceInfoOptionsSource> source);

    virtual bool useGlobalOptions(DeviceType /*type*/) const { return false; }
    virtual std::optional<platform::Value::Dictionary> globalOptions(DeviceType /*type*/) const { return std::nullopt; }
    // The stored record of a device: by its name and, for Bluetooth LE, by
    // its peripheral identifier.
    virtual std::optional<platform::Value::Dictionary> getDeviceOptions(
        const std::string& /*uniqueName*/, const std::optional<std::string>& /*identifier*/) const {
        return std::nullopt;
    }
    // The dictionary stored under defaultDeviceSettingsKey; empty when none.
    virtual platform::Value::Dictionary defaultDeviceSettings() const { return {}; }

protected:
    DeviceInfoOptionsSource() = default;
};

}  // namespace tovo
