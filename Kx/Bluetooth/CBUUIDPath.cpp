/*
 * Builds a path by putting the parent's text before the attribute's own; a descriptor reuses its
 * characteristic's whole path. A parent that is null adds nothing, so the text starts one level
 * lower.
 */
#include "Kx/Bluetooth/CBUUIDPath.hpp"

#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BleDescriptor.hpp"
#include "Platform/BleStack/BleService.hpp"

namespace kx {

CBUUIDPath::CBUUIDPath(const platform::BleCharacteristic& characteristic) {
    if (auto service = characteristic.service()) {
        text_ = service->uuid().uuidString();
    }
    text_ += characteristic.uuid().uuidString();
}

CBUUIDPath::CBUUIDPath(const platform::BleDescriptor& descriptor) {
    if (auto characteristic = descriptor.characteristic()) {
        text_ = CBUUIDPath(*characteristic).text();
    }
    text_ += descriptor.uuid().uuidString();
}

} // namespace kx
