#include "Tovo/Sources/Devices/ScannerDrivers.hpp"

#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"

namespace tovo {

void ScannerDrivers::join() {
    PexorGQ3Device::registerDrivers();
    PexorT71Device::registerDrivers();
    SmartZ90Device::registerDrivers();
    DunlinDevice::registerDrivers();
}

}  // namespace tovo
