/*
 * Tells the inherited Bluetooth link which service and characteristics to use, each parsed from
 * fixed text.
 */
#include "Tovo/Sources/Transports/S3ScaleHeadTransport.hpp"

namespace tovo {

platform::BleUuid S3ScaleHeadTransport::serviceUUID() const {
    return *platform::BleUuid::fromString("0000181d-0000-1000-8000-00805f9b34fb");
}

std::optional<platform::BleUuid> S3ScaleHeadTransport::receiveCharacteristicUUID() const {
    return platform::BleUuid::fromString("00002a9d-0000-1000-8000-00805f9b34fb");
}

std::optional<platform::BleUuid> S3ScaleHeadTransport::sendCharacteristicUUID() const {
    return std::nullopt;
}

const platform::BleUuid& S3ScaleHeadTransport::nordicUARTServiceUUID() {
    // Parsed once, on first use; callers get a reference, so the value has to outlive the call.
    static const platform::BleUuid uuid = *platform::BleUuid::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    return uuid;
}

}  // namespace tovo
