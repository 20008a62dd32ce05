#pragma once

#include "Tovo/Sources/Transports/BLETransport.hpp"

namespace tovo {

// The S3 scale head: weight measurements indicated on the Weight Scale service; nothing can be written.
class S3ScaleHeadTransport : public BLETransport {
public:
    using BLETransport::BLETransport;

    platform::BleUuid serviceUUID() const override;
    std::optional<platform::BleUuid> receiveCharacteristicUUID() const override;
    // One indication is one weight packet.
    bool notificationIsOneMessage() const override { return true; }
    std::optional<platform::BleUuid> sendCharacteristicUUID() const override;

    // The Nordic UART service, by which discovery recognises the scale head.
    static const platform::BleUuid& nordicUARTServiceUUID();

};

}  // namespace tovo
