#pragma once

#include "Tovo/Peers/Ble/QemConnModulePeer.hpp"
#include "Tovo/Peers/X7713/X7713ModulePeer.hpp"

#include <string>
#include <vector>

namespace tovo::peers {

// An X7713 module in the DB9 adapter, reached over Bluetooth LE through the
// maker's serial module: in its stream mode the host's bytes go to the
// module and the module's answers come back as notifications. Main queue.
class X7713BlePeer : public QemConnModulePeer {
public:
    X7713BlePeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, std::vector<std::string> tags = {},
                 uint8_t power = 30, Layout layout = moduleLayout("DB9-0001"));

    X7713ModulePeer module;
};

}  // namespace tovo::peers
