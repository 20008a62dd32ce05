/*
 * Registers one driver maker per device type with DeviceFactory, so that a device of a Karvo
 * reader type can later be built from its type alone. Nothing is opened or sent here. The device
 * types and driver classes do not match one to one: three types share KarvoKQVDevice, which is why
 * the factory is keyed by type and not by class.
 */
#include "Tovo/Sources/Devices/ReaderDrivers.hpp"

#include "Tovo/Sources/Devices/DriverMaker.hpp"
#include "Tovo/Sources/Devices/KarvoKD5Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Devices/KarvoKPXDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"

namespace tovo {

void ReaderDrivers::join() {
    DeviceFactory::registerDriver(DeviceType::karvoKT1, driverMaker<KarvoKT1Device>());
    DeviceFactory::registerDriver(DeviceType::karvoKD5, driverMaker<KarvoKD5Device>());
    DeviceFactory::registerDriver(DeviceType::karvoKPX, driverMaker<KarvoKPXDevice>());
    // The UHF reader tells Wex, KQV and KQB apart by its name.
    DeviceFactory::registerDriver(DeviceType::pexorWex, driverMaker<KarvoKQVDevice>());
    // Each type needs an entry of its own even where the class repeats, since a maker is
    // registered under a single type.
    DeviceFactory::registerDriver(DeviceType::karvoKQV, driverMaker<KarvoKQVDevice>());
    DeviceFactory::registerDriver(DeviceType::karvoKQB, driverMaker<KarvoKQVDevice>());
    // The key is the same type that the TSL1128Device constructor sets on the device.
    DeviceFactory::registerDriver(DeviceType::karvo1128UHF, driverMaker<TSL1128Device>());
    DeviceFactory::registerDriver(DeviceType::karvoKT2, driverMaker<KarvoKT2Device>());
    DeviceFactory::registerDriver(DeviceType::karvoKN1, driverMaker<KarvoKN1Device>());
    DeviceFactory::registerDriver(DeviceType::karvoKN2, driverMaker<KarvoKN2Device>());
}

}  // namespace tovo
