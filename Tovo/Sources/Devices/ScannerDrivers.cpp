/*
 * Fills two registries at start-up: DeviceFactory gets a maker for each scanner and adapter type,
 * and BleDeviceInfo gets a transport maker for one Bluetooth service. Most types use the common
 * driverMaker template with their class. Three types use makers written here, because the type
 * must be passed in or set after construction, or because the device info has to be of a special
 * kind. Makers run later, once per device, with the info and the link that the device is to use.
 */
#include "Tovo/Sources/Devices/ScannerDrivers.hpp"

#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"
#include "Tovo/Sources/Devices/DriverMaker.hpp"
#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/Sources/Devices/GlacioUltraQR6Device.hpp"
#include "Tovo/Sources/Devices/OstrelDB9Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ4Device.hpp"
#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"
#include "Tovo/Sources/Devices/PexorQZ8Device.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/Sources/Devices/PexorT74Device.hpp"
#include "Tovo/Sources/Devices/PexorT79Device.hpp"
#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"
#include "Tovo/Sources/Transports/CipherLab1800Transport.hpp"

namespace tovo {

namespace scanner_drivers_detail {
namespace {

// The module is named by its beacon alone and shows the beacon's version.
DeviceFactory::Maker moduleMaker(DeviceType type) {
    // The type is captured by value because the maker outlives this call, and because two device
    // types share DunlinDevice and differ by this argument alone.
    return [type](const std::shared_ptr<DeviceInfo>& info, const std::shared_ptr<Transport>& transport) {
        auto module = std::dynamic_pointer_cast<DunlinDeviceInfo>(info);
        // Any other kind of device info carries no beacon data, so the maker answers with a null
        // device instead of a half-filled one.
        if (!module) {
            return std::shared_ptr<Device>();
        }
        // The display name of the info is not passed on: the device starts with no name of its
        // own.
        auto device = Device::make<DunlinDevice>(info->deviceName, std::nullopt, transport, type);
        device->firmwareVersion = module->version;
        return std::static_pointer_cast<Device>(device);
    };
}

// The karvo ZV7e is the Pexor ZV7 reader under its own type.
class KarvoUltraZV7Device : public PexorUltraWQ5Device {
public:
    using PexorUltraWQ5Device::PexorUltraWQ5Device;
    // Gives the maker below a public way to change the type once the inherited constructor has
    // run.
    void markAsKarvo() { markAs(DeviceType::karvoUltraZV7); }
};

// Works like a plain driver maker with one step more: the type is replaced after construction, so
// code that asks the device for its type sees karvoUltraZV7 and not what the base class chose.
DeviceFactory::Maker karvoUltraZV7Maker() {
    return [](const std::shared_ptr<DeviceInfo>& info, const std::shared_ptr<Transport>& transport) {
        auto device = Device::make<KarvoUltraZV7Device>(info->deviceName, info->displayName, transport);
        device->markAsKarvo();
        return std::static_pointer_cast<Device>(device);
    };
}

}  // namespace
}  // namespace scanner_drivers_detail

void ScannerDrivers::join() {
    namespace detail = scanner_drivers_detail;
    DeviceFactory::registerDriver(DeviceType::pexorGQ3, driverMaker<PexorGQ3Device>());
    DeviceFactory::registerDriver(DeviceType::pexorGQ4, driverMaker<PexorGQ4Device>());
    DeviceFactory::registerDriver(DeviceType::pexorT71, driverMaker<PexorT71Device>());
    DeviceFactory::registerDriver(DeviceType::pexorQZ8, driverMaker<PexorQZ8Device>());
    DeviceFactory::registerDriver(DeviceType::pexorT79, driverMaker<PexorT79Device>());
    DeviceFactory::registerDriver(DeviceType::pexorT74, driverMaker<PexorT74Device>());
    DeviceFactory::registerDriver(DeviceType::pexorNfcWQ5, driverMaker<PexorNfcWQ5Device>());
    DeviceFactory::registerDriver(DeviceType::pexorUltraWQ5, driverMaker<PexorUltraWQ5Device>());
    // ZV7 and WQ5 are served by the same class; the karvo type on the next line needs its own
    // maker to be told apart.
    DeviceFactory::registerDriver(DeviceType::pexorUltraZV7, driverMaker<PexorUltraWQ5Device>());
    DeviceFactory::registerDriver(DeviceType::karvoUltraZV7, detail::karvoUltraZV7Maker());
    DeviceFactory::registerDriver(DeviceType::karvoSmartZ90, driverMaker<SmartZ90Device>());
    // The type is given twice on purpose: once as the key of the registry and once for the device
    // that the maker builds. The two must agree.
    DeviceFactory::registerDriver(DeviceType::dunlinN6, detail::moduleMaker(DeviceType::dunlinN6));
    DeviceFactory::registerDriver(DeviceType::vantleN8, detail::moduleMaker(DeviceType::vantleN8));
    DeviceFactory::registerDriver(DeviceType::glacioUltraQR6, driverMaker<GlacioUltraQR6Device>());
    DeviceFactory::registerDriver(DeviceType::ostrelDB9, driverMaker<OstrelDB9Device>());
    DeviceFactory::registerDriver(DeviceType::karvo18xxUHF, driverMaker<CipherLab1800Device>());
    // This reader needs its own link class as well as its driver. The link is chosen by the
    // service UUID, so the entry goes to the Bluetooth registry and makes a CipherLab1800Transport
    // from the peripheral.
    BleDeviceInfo::registerTransport(CipherLab1800Transport::cipherServiceUUID(),
                                     [](std::shared_ptr<kx::Peripheral> peripheral) -> std::shared_ptr<BLETransport> {
                                         return BLETransport::create<CipherLab1800Transport>(std::move(peripheral));
                                     });
}

}  // namespace tovo
