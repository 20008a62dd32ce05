#pragma once

#include "Tovo/Peers/Ble/BleSerialPeer.hpp"

#include <cstdint>

namespace tovo::peers {

// A livestock scale head in a simulated world: it notifies weight packets
// on the Weight Scale service and takes no writes.
class S3ScaleHeadPeer : public BleSerialPeer {
public:
    explicit S3ScaleHeadPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, std::string name = "S3");

    // The 15-byte packet: unit flag, the weight in steps, the stability byte.
    static platform::Data packet(uint32_t steps, bool pounds = false, bool unstable = false);
    // One notification of the bytes given.
    void sendPackets(const platform::Data& bytes) { send(bytes, bytes.size() + 1); }
};

}  // namespace tovo::peers
