#pragma once

#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/BleStack/SimulatedGatt.hpp"

#include <memory>
#include <string>

namespace platform {

// Named devices that tests and scripted peers start from.
class SimulatedScenarios {
public:
    // Heart rate 180D (measurement 2A37 notify with a user description
    // 2901 and a client configuration 2902, body location 2A38 read) and
    // battery 180F (level 2A19 read and notify, presentation format 2904).
    static SimulatedDeviceSpec heartRateMonitor(std::string name = "HRM");

    // One vendor service with a write characteristic (commands in) and a
    // notify characteristic (answers out), the shape of a serial bridge.
    static SimulatedDeviceSpec serialBridge(std::string name, BleUuid service, BleUuid rx, BleUuid tx);
    // Answers every write on `rx` by notifying the same bytes on `tx`.
    static void installEcho(SimulatedDevice& device, BleUuid service, BleUuid rx, BleUuid tx);
};

} // namespace platform
