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
    // simulated stacks stay and the result is null. An empty address means
    // the system bus.
    static std::shared_ptr<BluezBus> install(const std::string& busAddress = {});
    // The log line that says which Bluetooth the last install() chose. The
    // choice is made before the day's log is attached, where a line would be
    // lost, so the application logs this once its log is in place.
    static std::string stackLine();
};

} // namespace platform
