/*
 * Builds the device on PexorT71Device and sets its own device type once the base constructor has
 * run.
 */
#include "Tovo/Sources/Devices/PexorT74Device.hpp"

namespace tovo {

PexorT74Device::PexorT74Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : PexorT71Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::pexorT74);
}

}  // namespace tovo
