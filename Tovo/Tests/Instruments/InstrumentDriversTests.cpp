/*
 * Checks that the device factory picks the right driver for each instrument type. A minimal device
 * info carries the type, name and serial into the factory together with a scripted transport, and
 * the finished device is asked for them again. Each table row brings its own test for the driver
 * class, so one test body serves them all.
 */
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/AllflexDevice.hpp"
#include "Tovo/Sources/Devices/BoschGLMDevice.hpp"
#include "Tovo/Sources/Devices/DistoDevice.hpp"
#include "Tovo/Sources/Devices/InstrumentDrivers.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Devices/PosiTector6000Device.hpp"
#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"
#include "Tovo/Sources/Devices/SRS2Device.hpp"
#include "Tovo/Sources/Devices/SocketMobileDevice.hpp"

#include <gtest/gtest.h>

namespace tovo::testing {
namespace instrument_drivers_tests {
namespace {

// The smallest device info the factory can work with; only the type varies. The fixed display name
// and serial are what the test expects to find on the device.
class InstrumentRecord : public DeviceInfo {
public:
    explicit InstrumentRecord(DeviceType type)
        : DeviceInfo(DeviceIdentifier::unknown("instrument"), type, "instrument", "Instrument", "SN7") {}
    // Answers at once with a null transport, as the test hands its own to the factory. The using
    // line below keeps the base class's other overloads visible, which this override would
    // otherwise hide.
    void makeTransport(TransportCompletion complete) override { complete(std::shared_ptr<Transport>()); }
    using DeviceInfo::makeTransport;
};

struct DriverCase {
    const char* name;
    DeviceType type;
    // Hides the driver class behind a common signature, so that rows for different classes fit in
    // one table.
    std::function<bool(const Device&)> isDriver;
    friend void PrintTo(const DriverCase& row, std::ostream* os) { *os << row.name; }
};

template <class D>
std::function<bool(const Device&)> drivenBy() {
    // The cast also accepts a class derived from D, so this alone does not prove the exact driver;
    // the test compares deviceType as well.
    return [](const Device& device) { return dynamic_cast<const D*>(&device) != nullptr; };
}

class InstrumentDriversFactory : public ::testing::TestWithParam<DriverCase> {};

TEST_P(InstrumentDriversFactory, BuildsTheFamilysDriverOnceJoined) {
    auto info = std::make_shared<InstrumentRecord>(GetParam().type);
    auto device = DeviceFactory::createDevice(info, peers::ScriptedTransport::create(), true);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(GetParam().isDriver(*device));
    EXPECT_EQ(device->deviceType(), GetParam().type);
    // The display name "Instrument" is used, not the lower-case "instrument" also given to the
    // record, and the serial is kept apart from it.
    EXPECT_EQ(device->name(), "Instrument");
    EXPECT_EQ(device->serialNumber, "SN7");
}

// A new instrument type needs its own row here, as a type without one is not checked by this test.
INSTANTIATE_TEST_SUITE_P(
    Families, InstrumentDriversFactory,
    ::testing::Values(DriverCase{"laserMeter", DeviceType::leicaDisto, drivenBy<DistoDevice>()},
                      DriverCase{"stickReader", DeviceType::srs2StickReader, drivenBy<SRS2Device>()},
                      DriverCase{"animalIdReader", DeviceType::allflex, drivenBy<AllflexDevice>()},
                      DriverCase{"coatingGauge", DeviceType::posiTector6000, drivenBy<PosiTector6000Device>()},
                      DriverCase{"scaleHead", DeviceType::truTestS3ScaleHead, drivenBy<S3ScaleHeadDevice>()},
                      DriverCase{"boschMeter", DeviceType::boschGLM, drivenBy<BoschGLMDevice>()},
                      DriverCase{"socketMobileScanner", DeviceType::socketMobile, drivenBy<SocketMobileDevice>()},
                      DriverCase{"kn1Reader", DeviceType::karvoKN1, drivenBy<KarvoKN1Device>()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace instrument_drivers_tests
}  // namespace tovo::testing
