#pragma once

#include "Platform/Core/Error.hpp"

#include <memory>

namespace tovo {

class Device;

// What the links need of the device manager: the Bluetooth LE battery
// settings and the failure report of a link that fails once established. The manager registers itself with
// setShared(); until then the defaults below hold (battery service on, a
// 30-second poll, failures dropped).
class BLETransportHooks {
public:
    virtual ~BLETransportHooks() = default;

    static std::shared_ptr<BLETransportHooks> shared();
    // nullptr goes back to the defaults.
    static void setShared(std::shared_ptr<BLETransportHooks> hooks);

    virtual bool batteryServiceEnabled() const { return true; }
    // Seconds between two reads of a battery characteristic.
    virtual double batteryPollTimeout() const { return 30.0; }
    virtual void postFailure(const platform::Error& /*error*/, const std::shared_ptr<Device>& /*device*/) {}

protected:
    BLETransportHooks() = default;
};

}  // namespace tovo
