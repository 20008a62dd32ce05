/*
 * Turns a peripheral and its connection state into readable text.
 */
#include "Platform/BleStack/BlePeripheral.hpp"

namespace platform {

std::string toString(BlePeripheralState state) {
    switch (state) {
    case BlePeripheralState::disconnected:
        return "disconnected";
    case BlePeripheralState::connecting:
        return "connecting";
    case BlePeripheralState::connected:
        return "connected";
    case BlePeripheralState::disconnecting:
        return "disconnecting";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

std::string BlePeripheral::description() const {
    // Fetched once, so the test and the dereference see the same optional.
    const auto peripheralName = name();
    return "<BlePeripheral: " + identifier().fullString() + ", name = " + (peripheralName ? *peripheralName : "(null)") +
           ", state = " + toString(state()) + ">";
}

} // namespace platform
