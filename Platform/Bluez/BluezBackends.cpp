/*
 * Decides at start-up whether the process uses BlueZ or stays on the simulated stacks, and words
 * that state as one log line. Installing opens the bus, registers both stacks on it and remembers
 * the bus and the last line in a process-wide record. A listener on the bus then works the line
 * out again on service and adapter changes.
 */
#include "Platform/Bluez/BluezBackends.hpp"

#include "Platform/Core/LogSink.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/Bluez/BluezBleStack.hpp"
#include "Platform/Bluez/BluezBus.hpp"
#include "Platform/Bluez/BluezRfcommStack.hpp"
#include "Platform/RfcommStack/RfcommStack.hpp"

namespace platform {

namespace bluez_backends_detail {
namespace {

struct Installed {
    bool busReached = false;
    // Held weakly, so this record doesn't keep the bus alive; the stacks and the caller do.
    std::weak_ptr<BluezBus> bus;
    std::string loggedLine;
};

Installed& installed() {
    static Installed value;
    return value;
}

// Goes from the bus to the service to the adapter and reports the first one that is absent.
std::string lineFor(const BluezBus* bus) {
    if (!bus) {
        return "[BlueZ] no system bus; the simulated Bluetooth stacks stay";
    }
    if (!bus->isServiceRunning()) {
        return "[BlueZ] bluetoothd not running; Bluetooth through BlueZ once it starts";
    }
    if (auto adapter = bus->adapterPath()) {
        return "[BlueZ] Bluetooth through BlueZ on " + *adapter;
    }
    return "[BlueZ] no Bluetooth adapter; Bluetooth through BlueZ once one is added";
}

} // namespace
} // namespace bluez_backends_detail

std::shared_ptr<BluezBus> BluezBackends::install(const std::string& busAddress) {
    auto& installed = bluez_backends_detail::installed();
    auto bus = BluezBus::open(busAddress);
    // Replacing the record also silences the listener of an earlier bus, which no longer finds
    // itself here.
    installed = {bus != nullptr, bus, {}};
    if (!bus) {
        return nullptr;
    }
    BleStack::setCurrent(std::make_shared<BluezBleStack>(bus));
    RfcommStack::setCurrent(BluezRfcommStack::create(bus));
    // The bus stores the listener, so a strong reference inside it would keep the bus alive for
    // good.
    std::weak_ptr<BluezBus> weak = bus;
    // The line at start-up is the application's to log; each change after
    // it is logged here.
    installed.loggedLine = bluez_backends_detail::lineFor(bus.get());
    bus->addListener([weak](const BluezBus::Change& change) {
        using Kind = BluezBus::Change::Kind;
        const bool adapterChange = (change.kind == Kind::interfaceAdded || change.kind == Kind::interfaceRemoved) &&
                                   change.interface == BluezBus::adapterInterface;
        auto self = weak.lock();
        auto& current = bluez_backends_detail::installed();
        if (!self || current.bus.lock() != self ||
            (!adapterChange && change.kind != Kind::serviceLoaded && change.kind != Kind::serviceLost)) {
            return;
        }
        auto line = bluez_backends_detail::lineFor(self.get());
        // Some changes leave the line as it was, such as a second adapter going away while the
        // first stays, and these log nothing.
        if (line != current.loggedLine) {
            current.loggedLine = line;
            platformLog(line, __FILE__, "BluezBackends", __LINE__);
        }
    });
    return bus;
}

std::string BluezBackends::stackLine() {
    const auto& installed = bluez_backends_detail::installed();
    auto bus = installed.bus.lock();
    return bluez_backends_detail::lineFor(installed.busReached ? bus.get() : nullptr);
}

} // namespace platform
