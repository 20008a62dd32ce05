/*
 * Feeds the module's stream bytes to the embedded reader's receive() and sends the reader's
 * unsolicited bytes over the link, with no pseudo-terminal opened.
 */
#include "Tovo/Peers/KT2/KT2BleReaderPeer.hpp"

namespace tovo::peers {

KT2BleReaderPeer::KT2BleReaderPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, platform::Data masterKey,
                                   Layout layout)
    : QemConnModulePeer(world, std::move(layout)), reader(std::move(masterKey), false) {
    reader.output = [this](const platform::Data& bytes) { send(bytes); };
    setStreamHandler([this](const platform::Data& bytes) { return reader.receive(bytes); });
}

}  // namespace tovo::peers
