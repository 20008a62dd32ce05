/*
 * Fills the registries through which device creation, Bluetooth LE links and discovery reach the
 * instrument families. Device types are tied to driver makers, service UUIDs to link makers, and
 * one parser is given to laser-meter recognition. The link makers and the parser are stored
 * functions, so no link is opened and no name is parsed while joining.
 */
#include "Tovo/Sources/Devices/InstrumentDrivers.hpp"

#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Sources/Devices/AllflexDevice.hpp"
#include "Tovo/Sources/Devices/BoschGLMDevice.hpp"
#include "Tovo/Sources/Devices/DistoDevice.hpp"
#include "Tovo/Sources/Devices/DriverMaker.hpp"
#include "Tovo/Sources/Devices/PosiTector6000Device.hpp"
#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"
#include "Tovo/Sources/Devices/SRS2Device.hpp"
#include "Tovo/Sources/Devices/SocketMobileDevice.hpp"
#include "Tovo/Sources/Discovery/BleRecognition.hpp"
#include "Tovo/Sources/Discovery/GvDeviceInfoParser.hpp"
#include "Tovo/Sources/Transports/DistoTransport.hpp"
#include "Tovo/Sources/Transports/PosiTector6000Transport.hpp"

namespace tovo {

namespace instrument_drivers_detail {
namespace {

// The returned maker captures nothing, so it can outlive this call. It passes its peripheral
// pointer on to the new link and returns the base type, which lets links of different classes
// share one registry.
template <class T>
BleDeviceInfo::TransportMaker instrumentLink() {
    return [](std::shared_ptr<kx::Peripheral> peripheral) -> std::shared_ptr<BLETransport> {
        return BLETransport::create<T>(std::move(peripheral));
    };
}

}  // namespace
}  // namespace instrument_drivers_detail

void InstrumentDrivers::join() {
    {
        namespace detail = instrument_drivers_detail;
        DeviceFactory::registerDriver(DeviceType::leicaDisto, driverMaker<DistoDevice>());
        DeviceFactory::registerDriver(DeviceType::srs2StickReader, driverMaker<SRS2Device>());
        DeviceFactory::registerDriver(DeviceType::allflex, driverMaker<AllflexDevice>());
        DeviceFactory::registerDriver(DeviceType::posiTector6000, driverMaker<PosiTector6000Device>());
        DeviceFactory::registerDriver(DeviceType::truTestS3ScaleHead, driverMaker<S3ScaleHeadDevice>());
        DeviceFactory::registerDriver(DeviceType::boschGLM, driverMaker<BoschGLMDevice>());
        DeviceFactory::registerDriver(DeviceType::socketMobile, driverMaker<SocketMobileDevice>());

        // The service UUID is the key here, not the device type, so each link must be registered
        // under the UUID of its own class.
        BleDeviceInfo::registerTransport(PosiTector6000Transport::gaugeServiceUUID(),
                                         detail::instrumentLink<PosiTector6000Transport>());
        BleDeviceInfo::registerTransport(DistoTransport::distoServiceUUID(), detail::instrumentLink<DistoTransport>());

        BleRecognition::setLaserMeterParser(
            [](const std::optional<std::string>& advertisedName,
               const std::optional<platform::Data>& manufacturerData) -> std::optional<BleRecognition::LaserMeterName> {
                auto resolved = GvDeviceInfoParser::resolveDeviceName(advertisedName, manufacturerData);
                // A name that cannot be resolved is reported as no laser meter, not as one with an
                // empty name.
                if (!resolved) {
                    return std::nullopt;
                }
                // Just the name and serial number are passed on, which keeps the parser's own
                // result type out of recognition.
                return BleRecognition::LaserMeterName{resolved->name, resolved->serialNumber};
            });
    }
}

}  // namespace tovo
