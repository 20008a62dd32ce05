/*
 * Presents a gauge whose probe details are fixed, readable values and whose readings go out when
 * the caller asks. The layout is built once from the probe, and the base serves it from then on.
 * Host writes get no reply here; writesTo() counts them afterwards from the device's log. Readings
 * are sent with a chunk size one above their length, so one is not split and an empty one still
 * has a nonzero chunk.
 */
#include "Tovo/Peers/Ble/PosiTector6000Peer.hpp"

#include <algorithm>

namespace tovo::peers {

namespace posi_tector_6000_peer_detail {
namespace {

// Dereferences the parse result unchecked, so pass well-formed UUID text only.
platform::BleUuid gaugeCharacteristic(std::string_view text) { return *platform::BleUuid::fromString(text); }

}  // namespace
}  // namespace posi_tector_6000_peer_detail

const platform::BleUuid& PosiTector6000Peer::readingEnableUUID() {
    static const auto uuid =
        posi_tector_6000_peer_detail::gaugeCharacteristic("5347aac6-fb94-11e2-a8e4-f23c91aec05e");
    return uuid;
}

const platform::BleUuid& PosiTector6000Peer::powerOffTimerResetUUID() {
    static const auto uuid =
        posi_tector_6000_peer_detail::gaugeCharacteristic("5347aad1-fb94-11e2-a8e4-f23c91aec05e");
    return uuid;
}

BleSerialPeer::Layout PosiTector6000Peer::layoutFor(const Probe& probe, std::string name) {
    using platform::SimulatedCharacteristic;
    const auto characteristic = posi_tector_6000_peer_detail::gaugeCharacteristic;
    Layout layout;
    layout.name = std::move(name);
    layout.service = characteristic("5347aac0-fb94-11e2-a8e4-f23c91aec05e");
    layout.notifyCharacteristic = characteristic("5347aac7-fb94-11e2-a8e4-f23c91aec05e");
    // The reading switch takes the base's write characteristic slot, while the keep-awake reset is
    // an extra one below.
    layout.writeCharacteristic = readingEnableUUID();
    layout.extraCharacteristics = {
        SimulatedCharacteristic{characteristic("5347aac1-fb94-11e2-a8e4-f23c91aec05e"), platform::BleProperty::read,
                                probe.type, {}, 0},
        SimulatedCharacteristic{characteristic("5347aac8-fb94-11e2-a8e4-f23c91aec05e"), platform::BleProperty::read,
                                probe.units, {}, 0},
        SimulatedCharacteristic{characteristic("5347aac2-fb94-11e2-a8e4-f23c91aec05e"), platform::BleProperty::read,
                                probe.serial, {}, 0},
        SimulatedCharacteristic{powerOffTimerResetUUID(), platform::BleProperty::write, platform::Data{}, {}, 0},
    };
    return layout;
}

// The probe is not kept: its values go into the layout here.
PosiTector6000Peer::PosiTector6000Peer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Probe probe,
                                       std::string name)
    : BleSerialPeer(world, layoutFor(probe, std::move(name))) {}

size_t PosiTector6000Peer::writesTo(const platform::BleUuid& characteristic) const {
    const auto& writes = device()->writes();
    return static_cast<size_t>(std::count_if(writes.begin(), writes.end(), [&](const auto& write) {
        // Counts a write only if its value is exactly the one byte 01, so switching readings off
        // with 00 or sending 01 00 is left out.
        return write.characteristic == characteristic && !write.descriptor && write.value == platform::Data{0x01};
    }));
}

}  // namespace tovo::peers
