#pragma once

#include "Tovo/Peers/Ble/QemConnModulePeer.hpp"
#include "Tovo/Peers/KN1/KN1ModulePeer.hpp"

namespace tovo::peers {

// A KN1 reader's module behind the maker's serial module on the simulated
// Bluetooth stack: in the serial module's stream mode the host's packets go
// to the KN1 module and its answers come back as notifications. Main queue.
class KN1BlePeer : public QemConnModulePeer {
public:
    explicit KN1BlePeer(const std::shared_ptr<platform::SimulatedBleWorld>& world,
                        Layout layout = moduleLayout("KN1-0001"));

    KN1ModulePeer module;
};

}  // namespace tovo::peers
