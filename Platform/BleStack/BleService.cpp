/*
 * Makes services with a plain new, since std::make_shared could not reach the private constructor.
 */
#include "Platform/BleStack/BleService.hpp"

#include "Platform/BleStack/BleCharacteristic.hpp"

namespace platform {

std::shared_ptr<BleService> BleService::create(BleUuid uuid, bool isPrimary, uint64_t backendHandle) {
    return std::shared_ptr<BleService>(new BleService(uuid, isPrimary, backendHandle));
}

} // namespace platform
