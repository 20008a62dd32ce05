/*
 * Supplies the BLE transport with its service UUID and names one and the same characteristic for
 * receiving and sending, so both directions share it on this reader.
 */
#include "Tovo/Sources/Transports/TWN4Transport.hpp"

namespace tovo {

platform::BleUuid TWN4Transport::serviceUUID() const {
    return *platform::BleUuid::fromString("5a44c004-4112-4274-880e-cd9b3daedf8e");
}

std::optional<platform::BleUuid> TWN4Transport::receiveCharacteristicUUID() const {
    return platform::BleUuid::fromString("43c29edf-2f0a-4c43-aa22-489d169ec752");
}

std::optional<platform::BleUuid> TWN4Transport::sendCharacteristicUUID() const {
    return platform::BleUuid::fromString("43c29edf-2f0a-4c43-aa22-489d169ec752");
}

}  // namespace tovo
