/*
 * Builds descriptors as shared objects around a private constructor.
 */
#include "Platform/BleStack/BleDescriptor.hpp"

#include "Platform/BleStack/BleCharacteristic.hpp"

namespace platform {

std::shared_ptr<BleDescriptor> BleDescriptor::create(BleUuid uuid, std::shared_ptr<BleCharacteristic> characteristic,
                                                     uint64_t backendHandle) {
    // Plain new is needed because make_shared cannot call that constructor.
    return std::shared_ptr<BleDescriptor>(new BleDescriptor(uuid, std::move(characteristic), backendHandle));
}

} // namespace platform
