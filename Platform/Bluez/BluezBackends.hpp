#pragma once

#include <memory>
#include <string>

namespace platform {

class BluezBus;

// The start-up choice between BlueZ and the simulated Bluetooth stacks.
class BluezBackends {
public:
    // With org.bluez on the bus and an adapter among its objects, installs
    // the BlueZ LE and serial-profile stacks and returns their bus; else the
    // simulated stacks stay, one line says so, and the result is null. An
    // empty address means the system bus.
    static std::shared_ptr<BluezBus> install(const std::string& busAddress = {});
};

} // namespace platform
