/*
 * Gives the base link the GATT service and characteristics to use: the three identifiers share one
 * base and differ only in the first group, which ends in 0001, 0002 or 0003.
 */
#include "Tovo/Sources/Transports/WQ5NfcNordicTransport.hpp"

namespace tovo {

platform::BleUuid WQ5NfcNordicTransport::serviceUUID() const {
    return *platform::BleUuid::fromString("3cc30001-cb91-4947-bd12-80d2f0535a30");
}

std::optional<platform::BleUuid> WQ5NfcNordicTransport::receiveCharacteristicUUID() const {
    return platform::BleUuid::fromString("3cc30003-cb91-4947-bd12-80d2f0535a30");
}

std::optional<platform::BleUuid> WQ5NfcNordicTransport::sendCharacteristicUUID() const {
    return platform::BleUuid::fromString("3cc30002-cb91-4947-bd12-80d2f0535a30");
}

}  // namespace tovo
