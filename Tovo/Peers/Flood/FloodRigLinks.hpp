#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Peers/Ble/SimulatedBleLink.hpp"
#include "Tovo/Peers/Flood/FloodRig.hpp"
#include "Tovo/Peers/Scripted/OpenAndConnect.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What the flood rigs of every kind of link share.
namespace tovo::peers::flood_rig_detail {

platform::Result<void> failure(std::string text);

// A peer that hands its bytes to the link on the main queue: the bytes go in
// pieces, each taken by the link before the next.
void sendInPieces(const platform::Data& bytes, const std::function<void(const platform::Data&)>& sendPiece,
                  const std::function<void()>& watch);

platform::Data text(std::string_view bytes);

template <class Rig>
FloodRigMaker maker(std::string name) {
    return {std::move(name), [] { return std::unique_ptr<FloodRig>(new Rig()); }};
}

// The rigs of the drivers on Bluetooth links, LE and RFCOMM.
std::vector<FloodRigMaker> bluetoothFloodRigs();
std::vector<FloodRigMaker> pendingBluetoothFloodRigs();

}  // namespace tovo::peers::flood_rig_detail
