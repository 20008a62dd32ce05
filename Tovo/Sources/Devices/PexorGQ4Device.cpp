/*
 * Builds a GQ3 device, then sets the type to pexorGQ4 once the base constructor has finished.
 */
#include "Tovo/Sources/Devices/PexorGQ4Device.hpp"

namespace tovo {

PexorGQ4Device::PexorGQ4Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : PexorGQ3Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::pexorGQ4);
}

}  // namespace tovo
