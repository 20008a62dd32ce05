#pragma once

#include "Tovo/Sources/Transports/BLETransport.hpp"

namespace tovo {

// The scanners that share the T71 protocol.
class PexorT71Transport : public BLETransport {
public:
    using BLETransport::BLETransport;

    platform::BleUuid serviceUUID() const override;
    std::optional<platform::BleUuid> receiveCharacteristicUUID() const override;
    std::optional<platform::BleUuid> sendCharacteristicUUID() const override;

};

}  // namespace tovo
