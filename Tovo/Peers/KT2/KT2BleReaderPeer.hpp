#pragma once

#include "Tovo/Peers/Ble/QemConnModulePeer.hpp"
#include "Tovo/Peers/KT2/KT2ReaderPeer.hpp"

namespace tovo::peers {

// A KT2 reader behind the maker's serial module on the simulated Bluetooth
// stack: in the module's stream mode the host's bytes go to the reader, and
// the reader's answers and slot changes come back as notifications. Main
// queue.
class KT2BleReaderPeer : public QemConnModulePeer {
public:
    KT2BleReaderPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, platform::Data masterKey,
                     Layout layout = moduleLayout("KT2-0001"));

    KT2ReaderPeer reader;
};

}  // namespace tovo::peers
