/*
 * Supplies the default disconnect: a null device is ignored and the result dropped.
 */
#include "Tovo/Sources/DeviceList.hpp"

#include "Tovo/Sources/Devices/Device.hpp"

namespace tovo {

void DeviceList::disconnect(const std::shared_ptr<Device>& device) {
    if (device) {
        device->disconnect([](platform::Result<void>) {});
    }
}

}  // namespace tovo
