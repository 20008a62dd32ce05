#pragma once

#include "Kx/Bluetooth/BluetoothError.hpp"
#include "Platform/Core/Value.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace kx {

class Peripheral;

// The central's state as the waiting forms report it; raw values are the
// stack's state values, -1 for unknown.
enum class AsyncCentralState : int {
    unsupported = 2,
    unauthorized = 3,
    poweredOff = 4,
    poweredOn = 5,
    unknown = -1,
};

// 2, 3, 4, 5 and -1; absent for any other value.
std::optional<AsyncCentralState> asyncCentralState(int rawValue);

// One event of a scan in its callback form.
struct PeripheralScanResult {
    enum class Kind { scanResult, scanStopped, scanStarted };

    static PeripheralScanResult scanResult(std::shared_ptr<Peripheral> peripheral,
                                           platform::Value::Dictionary advertisementData, std::optional<int> rssi);
    static PeripheralScanResult scanStopped(std::vector<std::shared_ptr<Peripheral>> peripherals,
                                            std::optional<BluetoothError> error);
    static PeripheralScanResult scanStarted();

    Kind kind = Kind::scanStarted;
    // scanResult
    std::shared_ptr<Peripheral> peripheral;
    platform::Value::Dictionary advertisementData;
    std::optional<int> RSSI;
    // scanStopped
    std::vector<std::shared_ptr<Peripheral>> peripherals;
    std::optional<BluetoothError> error;
};

// One element of a scan stream.
struct PeripheralScan {
    std::shared_ptr<Peripheral> peripheral;
    platform::Value::Dictionary data;
    std::optional<int> rssi;
};

} // namespace kx
