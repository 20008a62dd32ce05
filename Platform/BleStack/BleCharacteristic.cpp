/*
 * Builds characteristics as shared objects, the form in which the rest of the stack passes them.
 */
#include "Platform/BleStack/BleCharacteristic.hpp"

#include "Platform/BleStack/BleDescriptor.hpp"
#include "Platform/BleStack/BleService.hpp"

namespace platform {

std::shared_ptr<BleCharacteristic> BleCharacteristic::create(BleUuid uuid, BleCharacteristicProperties properties,
                                                             std::shared_ptr<BleService> service,
                                                             uint64_t backendHandle) {
    // The service is stored weakly, so the caller must keep it alive.
    return std::shared_ptr<BleCharacteristic>(
        new BleCharacteristic(uuid, properties, std::move(service), backendHandle));
}

} // namespace platform
