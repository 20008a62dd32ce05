#pragma once

#include "Tovo/Sources/DeviceType.hpp"

#include <functional>
#include <memory>

namespace tovo {

class Device;
class DeviceInfo;
class Transport;

// The one place that maps a device family to its driver. A family whose
// driver has not joined yet gets the base Device, which already delivers
// line-ended readings.
class DeviceFactory {
public:
    // Builds the family's driver bound to the transport, or nullptr when the
    // record is not of the kind the driver needs.
    using Maker = std::function<std::shared_ptr<Device>(const std::shared_ptr<DeviceInfo>& info,
                                                        const std::shared_ptr<Transport>& transport)>;

    // A driver family joins here; its maker replaces the base device. The
    // families join on the first look-up, so a maker registered before it is
    // replaced by theirs.
    static void registerDriver(DeviceType type, Maker maker);
    static bool hasDriver(DeviceType type);
    // Empty when the family has no driver.
    static Maker registeredDriver(DeviceType type);

    // Builds the driver and initialises it from the record. May write the
    // record's "constantReadMode" option.
    static std::shared_ptr<Device> createDevice(const std::shared_ptr<DeviceInfo>& info,
                                                const std::shared_ptr<Transport>& transport,
                                                bool batteryServiceEnabled);
};

}  // namespace tovo
