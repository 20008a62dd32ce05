/*
 * Simulates a scale head that indicates weight packets and offers no write characteristic.
 * packet() builds the bytes without touching any peer, and the caller hands them to sendPackets().
 */
#include "Tovo/Peers/Ble/S3ScaleHeadPeer.hpp"

namespace tovo::peers {

namespace s3_scale_head_peer_detail {
namespace {

BleSerialPeer::Layout scaleLayout(std::string name) {
    BleSerialPeer::Layout layout;
    layout.name = std::move(name);
    layout.service = platform::BleUuid::from16(0x181D);
    layout.notifyCharacteristic = platform::BleUuid::from16(0x2A9D);
    layout.notifyProperties = platform::BleProperty::indicate;
    return layout;
}

}  // namespace
}  // namespace s3_scale_head_peer_detail

S3ScaleHeadPeer::S3ScaleHeadPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, std::string name)
    : BleSerialPeer(world, s3_scale_head_peer_detail::scaleLayout(std::move(name))) {}

platform::Data S3ScaleHeadPeer::packet(uint32_t steps, bool pounds, bool unstable) {
    platform::Data bytes(std::vector<uint8_t>(15, 0));
    bytes[0] = pounds ? 0x01 : 0x00;
    // Stores the steps lowest byte first in bytes 1 to 4: 258 gives 02 01 00 00. Bytes not set
    // here stay zero.
    for (size_t index = 0; index < 4; ++index) {
        bytes[1 + index] = static_cast<uint8_t>(steps >> (8 * index));
    }
    bytes[10] = unstable ? 0x01 : 0x00;
    return bytes;
}

}  // namespace tovo::peers
