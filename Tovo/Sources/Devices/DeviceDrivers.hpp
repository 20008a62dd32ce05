#pragma once

namespace tovo {

// Joins every driver family to the framework once per process: the readers,
// the instruments and the scanners. Every look-up of the device factory and
// every device list goes through here, so a device made anywhere gets its
// family's driver, and a driver someone replaced afterwards stays replaced.
class DeviceDrivers {
public:
    static void join();
};

}  // namespace tovo
