/*
 * Runs the three family joins under one function-local once flag, so concurrent first callers wait
 * until all three have finished.
 */
#include "Tovo/Sources/Devices/DeviceDrivers.hpp"

#include "Tovo/Sources/Devices/InstrumentDrivers.hpp"
#include "Tovo/Sources/Devices/ReaderDrivers.hpp"
#include "Tovo/Sources/Devices/ScannerDrivers.hpp"

#include <mutex>

namespace tovo {

void DeviceDrivers::join() {
    static std::once_flag joined;
    std::call_once(joined, [] {
        ReaderDrivers::join();
        InstrumentDrivers::join();
        ScannerDrivers::join();
    });
}

}  // namespace tovo
