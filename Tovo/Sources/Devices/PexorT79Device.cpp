/*
 * Adds only a device type to PexorT71Device, set after the base constructor so that this value
 * stands.
 */
#include "Tovo/Sources/Devices/PexorT79Device.hpp"

namespace tovo {

PexorT79Device::PexorT79Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : PexorT71Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::pexorT79);
}

}  // namespace tovo
