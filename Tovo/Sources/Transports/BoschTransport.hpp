#pragma once

#include "Tovo/Sources/Transports/Transport.hpp"

#include <memory>

namespace kx {
class Peripheral;
}

namespace tovo {

// The Bluetooth LE link of a Bosch instrument. It carries no measuring
// protocol; it gives the device its Bluetooth LE identity, which is the
// peripheral's, so that a device keeps the same identifier for its whole life.
class BoschTransport : public Transport {
public:
    template <class T = BoschTransport>
    static std::shared_ptr<T> create(std::shared_ptr<kx::Peripheral> peripheral) {
        return std::make_shared<T>(std::move(peripheral));
    }
    // Use create().
    explicit BoschTransport(std::shared_ptr<kx::Peripheral> peripheral);

    const std::shared_ptr<kx::Peripheral>& peripheral() const { return peripheral_; }

    DeviceTransportType transportType() const override { return DeviceTransportType::ble; }
    std::optional<DeviceIdentifier> identifier() const override;

private:
    std::shared_ptr<kx::Peripheral> peripheral_;
};

}  // namespace tovo
