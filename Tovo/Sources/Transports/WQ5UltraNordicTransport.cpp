/*
 * Names the GATT service and its two characteristics for this model; the identifiers match except
 * in the first group, where 0002 is the send side and 0003 the receive side.
 */
#include "Tovo/Sources/Transports/WQ5UltraNordicTransport.hpp"

namespace tovo {

platform::BleUuid WQ5UltraNordicTransport::serviceUUID() const {
    return *platform::BleUuid::fromString("D7080001-052C-46C4-9978-C0977BEBF328");
}

std::optional<platform::BleUuid> WQ5UltraNordicTransport::receiveCharacteristicUUID() const {
    return platform::BleUuid::fromString("D7080003-052C-46C4-9978-C0977BEBF328");
}

std::optional<platform::BleUuid> WQ5UltraNordicTransport::sendCharacteristicUUID() const {
    return platform::BleUuid::fromString("D7080002-052C-46C4-9978-C0977BEBF328");
}

}  // namespace tovo
