#pragma once

namespace tovo {

// Joins the instrument and animal-ID reader families to the framework: their
// drivers to the device factory, their Bluetooth LE links to the found
// devices, and the laser-meter recognition to discovery.
class InstrumentDrivers {
public:
    // Called once through DeviceDrivers::join.
    static void join();
};

}  // namespace tovo
