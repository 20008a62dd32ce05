#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Peers/Flood/FloodRig.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kx {
class Central;
class Peripheral;
}  // namespace kx

namespace platform {
class SimulatedBleWorld;
class SimulatedDevice;
}  // namespace platform

// What the flood rigs of every kind of link share.
namespace tovo::peers::flood_rig_detail {

platform::Result<void> failure(std::string text);

// Opens the link, then runs the device's connect sequence with its 0.5 s
// start.
platform::Result<void> openAndConnect(const std::shared_ptr<Transport>& link, const std::shared_ptr<Device>& device,
                                      const std::function<void(double)>& advance);

// A peer that hands its bytes to the link on the main queue: the bytes go in
// pieces, each taken by the link before the next.
void sendInPieces(const platform::Data& bytes, const std::function<void(const platform::Data&)>& sendPiece,
                  const std::function<void()>& watch);

platform::Data text(std::string_view bytes);

// A simulated Bluetooth LE world with the shared central over it.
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

template <class Rig>
FloodRigMaker maker(std::string name) {
    return {std::move(name), [] { return std::unique_ptr<FloodRig>(new Rig()); }};
}

// The rigs of the drivers on Bluetooth links, LE and RFCOMM.
std::vector<FloodRigMaker> bluetoothFloodRigs();
std::vector<FloodRigMaker> pendingBluetoothFloodRigs();

}  // namespace tovo::peers::flood_rig_detail
