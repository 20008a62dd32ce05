#include "Tovo/Sources/Devices/InstrumentDrivers.hpp"

#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/AllflexDevice.hpp"
#include "Tovo/Sources/Devices/BoschGLMDevice.hpp"
#include "Tovo/Sources/Devices/DistoDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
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

template <class D>
DeviceFactory::Maker instrumentMaker() {
    return [](const std::shared_ptr<DeviceInfo>& info, const std::shared_ptr<Transport>& transport) {
        return std::static_pointer_cast<Device>(Device::make<D>(info->deviceName, info->displayName, transport));
    };
}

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
        DeviceFactory::registerDriver(DeviceType::leicaDisto, detail::instrumentMaker<DistoDevice>());
        DeviceFactory::registerDriver(DeviceType::srs2StickReader, detail::instrumentMaker<SRS2Device>());
        DeviceFactory::registerDriver(DeviceType::allflex, detail::instrumentMaker<AllflexDevice>());
        DeviceFactory::registerDriver(DeviceType::posiTector6000, detail::instrumentMaker<PosiTector6000Device>());
        DeviceFactory::registerDriver(DeviceType::truTestS3ScaleHead, detail::instrumentMaker<S3ScaleHeadDevice>());
        DeviceFactory::registerDriver(DeviceType::boschGLM, detail::instrumentMaker<BoschGLMDevice>());
        DeviceFactory::registerDriver(DeviceType::socketMobile, detail::instrumentMaker<SocketMobileDevice>());
        DeviceFactory::registerDriver(DeviceType::karvoKT2, detail::instrumentMaker<KarvoKT2Device>());
        DeviceFactory::registerDriver(DeviceType::karvoKN1, detail::instrumentMaker<KarvoKN1Device>());
        DeviceFactory::registerDriver(DeviceType::karvoKN2, detail::instrumentMaker<KarvoKN2Device>());

        BleDeviceInfo::registerTransport(PosiTector6000Transport::gaugeServiceUUID(),
                                         detail::instrumentLink<PosiTector6000Transport>());
        BleDeviceInfo::registerTransport(DistoTransport::distoServiceUUID(), detail::instrumentLink<DistoTransport>());

        BleRecognition::setLaserMeterParser(
            [](const std::optional<std::string>& advertisedName,
               const std::optional<platform::Data>& manufacturerData) -> std::optional<BleRecognition::LaserMeterName> {
                auto resolved = GvDeviceInfoParser::resolveDeviceName(advertisedName, manufacturerData);
                if (!resolved) {
                    return std::nullopt;
                }
                return BleRecognition::LaserMeterName{resolved->name, resolved->serialNumber};
            });
    }
}

}  // namespace tovo
