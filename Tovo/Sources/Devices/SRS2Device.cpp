/*
 * Builds a stick reader as a plain base device that differs in its type and in the one-second read
 * and write timeout of its link.
 */
#include "Tovo/Sources/Devices/SRS2Device.hpp"

namespace tovo {

SRS2Device::SRS2Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::srs2StickReader);
    // The parameter has been moved from by now, so the stored link is asked; a device may be made
    // without one.
    if (this->transport()) {
        this->transport()->setReadWriteTimeout(readWriteTimeout);
    }
}

}  // namespace tovo
