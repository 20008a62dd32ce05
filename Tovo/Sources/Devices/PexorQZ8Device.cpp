/*
 * Builds a T71 device, keeping its trigger command and end flag, then replaces the pexorT71 type
 * it set.
 */
#include "Tovo/Sources/Devices/PexorQZ8Device.hpp"

namespace tovo {

PexorQZ8Device::PexorQZ8Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : PexorT71Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::pexorQZ8);
}

}  // namespace tovo
