#pragma once

namespace tovo {

// Joins the scanner and adapter families to the device factory: the trigger
// and batch scanners, the Z90 reader and the Wi-Fi modules.
class ScannerDrivers {
public:
    // Called once through DeviceDrivers::join.
    static void join();
};

}  // namespace tovo
