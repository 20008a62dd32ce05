#pragma once

namespace tovo {

// Joins the Karvo reader families to the device factory: the line readers,
// the UHF readers and the KT2.
class ReaderDrivers {
public:
    // Called once through DeviceDrivers::join.
    static void join();
};

}  // namespace tovo
