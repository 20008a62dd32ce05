/*
 * Names this model's GATT service and characteristics for the inherited link; within the shared
 * base, 0001 marks the service, 0002 the characteristic written to and 0003 the one answers arrive
 * on.
 */
#include "Tovo/Sources/Transports/WQ5UltraZV7NordicTransport.hpp"

namespace tovo {

platform::BleUuid WQ5UltraZV7NordicTransport::serviceUUID() const {
    return *platform::BleUuid::fromString("c1ff0001-c47e-424d-9495-fb504404b8f5");
}

std::optional<platform::BleUuid> WQ5UltraZV7NordicTransport::receiveCharacteristicUUID() const {
    return platform::BleUuid::fromString("c1ff0003-c47e-424d-9495-fb504404b8f5");
}

std::optional<platform::BleUuid> WQ5UltraZV7NordicTransport::sendCharacteristicUUID() const {
    return platform::BleUuid::fromString("c1ff0002-c47e-424d-9495-fb504404b8f5");
}

}  // namespace tovo
