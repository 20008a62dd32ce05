/*
 * Binds the shared "$:" command link to one reader model by overriding its GATT identifiers, chip
 * flag and device type; commands, set-up and pairing mode are inherited unchanged.
 */
#pragma once

#include "Tovo/Sources/Transports/WQ5NordicTransport.hpp"

namespace tovo {

// The NFC-WQ5 reader's Nordic module.
class WQ5NfcNordicTransport : public WQ5NordicTransport {
public:
    using WQ5NordicTransport::WQ5NordicTransport;

    platform::BleUuid serviceUUID() const override;
    std::optional<platform::BleUuid> receiveCharacteristicUUID() const override;
    std::optional<platform::BleUuid> sendCharacteristicUUID() const override;
    bool isNordicChip() const override { return true; }
    std::optional<DeviceType> deviceType() const override { return DeviceType::pexorNfcWQ5; }
};

}  // namespace tovo
