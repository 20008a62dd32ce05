/*
 * Holds the peripheral behind a Bosch link and takes the device's Bluetooth LE identifier from it,
 * giving none when the peripheral is null.
 */
#include "Tovo/Sources/Transports/BoschTransport.hpp"

#include "Kx/Bluetooth/Peripheral.hpp"

namespace tovo {

BoschTransport::BoschTransport(std::shared_ptr<kx::Peripheral> peripheral) : peripheral_(std::move(peripheral)) {}

std::optional<DeviceIdentifier> BoschTransport::identifier() const {
    if (!peripheral_) {
        return std::nullopt;
    }
    return DeviceIdentifier::ble(peripheral_->identifier().fullString());
}

}  // namespace tovo
