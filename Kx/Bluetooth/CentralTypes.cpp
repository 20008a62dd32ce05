/*
 * Checks raw state numbers and builds the events a scan sends to its callback. Each builder fills
 * only the fields that belong to its kind and leaves the others at their defaults, so readers must
 * look at kind first.
 */
#include "Kx/Bluetooth/CentralTypes.hpp"

namespace kx {

std::optional<AsyncCentralState> asyncCentralState(int rawValue) {
    switch (rawValue) {
    case 2:
    case 3:
    case 4:
    case 5:
    case -1:
        // The cast is reached only for numbers that have an enumerator: 5 becomes poweredOn, while
        // 0 and 1 give nothing.
        return static_cast<AsyncCentralState>(rawValue);
    default:
        return std::nullopt;
    }
}

PeripheralScanResult PeripheralScanResult::scanResult(std::shared_ptr<Peripheral> peripheral,
                                                      platform::Value::Dictionary advertisementData,
                                                      std::optional<int> rssi) {
    PeripheralScanResult result;
    result.kind = Kind::scanResult;
    result.peripheral = std::move(peripheral);
    result.advertisementData = std::move(advertisementData);
    result.RSSI = rssi;
    return result;
}

PeripheralScanResult PeripheralScanResult::scanStopped(std::vector<std::shared_ptr<Peripheral>> peripherals,
                                                       std::optional<BluetoothError> error) {
    PeripheralScanResult result;
    result.kind = Kind::scanStopped;
    result.peripherals = std::move(peripherals);
    result.error = std::move(error);
    return result;
}

PeripheralScanResult PeripheralScanResult::scanStarted() {
    // Relies on kind defaulting to scanStarted in the struct; changing that default would change
    // this event.
    return PeripheralScanResult{};
}

} // namespace kx
