#pragma once

#include <memory>
#include <string>

namespace platform {

class BluezBus;

// The start-up choice between BlueZ and the simulated Bluetooth stacks.
class BluezBackends {
public:
    // With the bus reachable, installs the BlueZ LE and serial-profile
    // stacks and returns their bus, whether or not bluetoothd and an adapter
    // are there yet: the stacks take them up when they come, and report
    // their absence as the radio's state. Without a bus the simulated stacks
    // stay and the result is null. An empty address means the system bus.
    static std::shared_ptr<BluezBus> install(const std::string& busAddress = {});
    // The log line that says which Bluetooth the process uses now. The
    // choice is made before the day's log is attached, where a line would be
    // lost, so the application logs this once its log is in place; later
    // changes are logged as they happen.
    static std::string stackLine();
};

} // namespace platform
