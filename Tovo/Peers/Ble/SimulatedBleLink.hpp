#pragma once

#include <memory>

namespace kx {
class Central;
class Peripheral;
}  // namespace kx

namespace platform {
class SimulatedBleWorld;
class SimulatedDevice;
}  // namespace platform

namespace tovo::peers {

// A simulated Bluetooth LE world with the shared central over it, for as
// long as it lives. The caller installs the clock first.
class BleWorld {
public:
    BleWorld();
    ~BleWorld();
    BleWorld(const BleWorld&) = delete;
    BleWorld& operator=(const BleWorld&) = delete;

    // The peripheral connected, as the transport factory leaves it.
    std::shared_ptr<kx::Peripheral> connected(const platform::SimulatedDevice& device);

    std::shared_ptr<platform::SimulatedBleWorld> world;
    std::shared_ptr<kx::Central> central;
};

}  // namespace tovo::peers
