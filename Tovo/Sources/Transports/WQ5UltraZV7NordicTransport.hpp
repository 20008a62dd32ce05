/*
 * Ties the common module link to a single reader model: only the identifiers, the chip flag and
 * the device type are its own, while the command handling comes from the base class.
 */
#pragma once

#include "Tovo/Sources/Transports/WQ5NordicTransport.hpp"

namespace tovo {

// The Ultra ZV7e reader's Nordic module.
class WQ5UltraZV7NordicTransport : public WQ5NordicTransport {
public:
    using WQ5NordicTransport::WQ5NordicTransport;

    platform::BleUuid serviceUUID() const override;
    std::optional<platform::BleUuid> receiveCharacteristicUUID() const override;
    std::optional<platform::BleUuid> sendCharacteristicUUID() const override;
    bool isNordicChip() const override { return true; }
    std::optional<DeviceType> deviceType() const override { return DeviceType::pexorUltraZV7; }
};

}  // namespace tovo
