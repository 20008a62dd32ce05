#pragma once

#include "Tovo/Sources/Transports/BLETransport.hpp"

namespace tovo {

// The reader on a TWN4 module: one characteristic both carries the answers and takes the commands.
class TWN4Transport : public BLETransport {
public:
    using BLETransport::BLETransport;

    platform::BleUuid serviceUUID() const override;
    std::optional<platform::BleUuid> receiveCharacteristicUUID() const override;
    std::optional<platform::BleUuid> sendCharacteristicUUID() const override;

};

}  // namespace tovo
