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

    // The scanner's answers all go to their commands, and the driver leaves
    // a reading that has not ended in the buffer: a command that goes out
    // meanwhile must not take that reading's start away.
    bool dropsDeliveredDataForRequests() const override { return false; }
};

}  // namespace tovo
