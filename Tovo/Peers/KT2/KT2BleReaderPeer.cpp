#include "Tovo/Peers/KT2/KT2BleReaderPeer.hpp"

namespace tovo::peers {

namespace kt2_ble_reader_peer_detail {
namespace {

constexpr uint8_t kt2StreamMode = 1;

}  // namespace
}  // namespace kt2_ble_reader_peer_detail

KT2BleReaderPeer::KT2BleReaderPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, platform::Data masterKey,
                                   Layout layout)
    : QemConnModulePeer(world, std::move(layout)), reader(std::move(masterKey), false) {
    reader.output = [this](const platform::Data& bytes) { send(bytes); };
}

void KT2BleReaderPeer::received(const platform::SimulatedDevice::Write& write) {
    const bool toReader = !write.descriptor && layout().writeCharacteristic &&
                          write.characteristic == *layout().writeCharacteristic;
    if (!toReader || mode != kt2_ble_reader_peer_detail::kt2StreamMode) {
        QemConnModulePeer::received(write);
        return;
    }
    for (const auto& chunk : reader.receive(write.value)) {
        send(chunk);
    }
}

}  // namespace tovo::peers
