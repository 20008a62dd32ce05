#pragma once

#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"

#include <memory>
#include <optional>

namespace platform {

class BleCentralManager;
class BlePeripheral;

// Events of a central manager, delivered on the queue it was made with.
class BleCentralManagerDelegate {
public:
    virtual ~BleCentralManagerDelegate() = default;

    // Reported once soon after the manager is made, then on every change.
    virtual void centralManagerDidUpdateState(BleCentralManager& manager) = 0;
    virtual void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&) {}
    virtual void centralManagerDidFailToConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                                const std::optional<Error>&) {}
    virtual void centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                             const std::optional<Error>&) {}
    // `advertisement` holds the keys of advertisementKeys(); `rssi` 127 means
    // no value.
    virtual void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                           const Value::Dictionary& /*advertisement*/, int /*rssi*/) {}
    // A stack that keeps a list of the devices around (BlueZ) dropped a
    // discovered, unconnected peripheral from it: it is out of range.
    virtual void centralManagerDidLosePeripheral(BleCentralManager&, const std::shared_ptr<BlePeripheral>&) {}

protected:
    BleCentralManagerDelegate() = default;
};

} // namespace platform
