#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Devices/UnknownDevice.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"

#include <gtest/gtest.h>

namespace tovo {
namespace {

class PlainInfo : public DeviceInfo {
public:
    PlainInfo(DeviceType type, std::string name = "dev-name")
        : DeviceInfo(DeviceIdentifier::unknown(name), type, name, "Shown", "SN1") {}
    void makeTransport(TransportCompletion complete) override { complete(std::shared_ptr<Transport>()); }
    using DeviceInfo::makeTransport;
};

class DeviceFactoryAllTypes : public testing::TestWithParam<DeviceType> {};

TEST_P(DeviceFactoryAllTypes, buildsADriverOfTheRecordsType) {
    const DeviceType type = GetParam();
    auto info = std::make_shared<PlainInfo>(type);
    auto transport = peers::ScriptedTransport::create();
    auto device = DeviceFactory::createDevice(info, transport, true);
    if (type == DeviceType::bluetoothRfcomm || type == DeviceType::dunlinN6 || type == DeviceType::vantleN8) {
        // These drivers need the link's own record.
        EXPECT_EQ(device, nullptr);
        return;
    }
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->deviceType(), type);
    EXPECT_EQ(device->name(), "Shown");
    EXPECT_EQ(device->serialNumber, "SN1");
    EXPECT_EQ(transport->delegate(), device);
    EXPECT_EQ(dynamic_cast<UnknownDevice*>(device.get()) != nullptr, type == DeviceType::unknown);
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceFactoryAllTypes, testing::ValuesIn(allDeviceTypes()),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

TEST(DeviceFactory, rfcommDeviceIsNamedByItsAddress) {
    auto info = std::make_shared<BtRfcommDeviceInfo>(DeviceType::bluetoothRfcomm, "aa:bb", "Reader", "", "aa:bb:cc:dd:ee:ff");
    auto device = DeviceFactory::createDevice(info, peers::ScriptedTransport::create(), true);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->deviceName, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(device->deviceType(), DeviceType::bluetoothRfcomm);
}

TEST(DeviceFactory, wifiModuleCarriesItsVersionAndTheRecordsName) {
    for (const auto type : {DeviceType::dunlinN6, DeviceType::vantleN8}) {
        auto info = DunlinDeviceInfo::create(type, "M (h:1)", "Module", "", "127.0.0.1", int64_t{1}, "4.41");
        auto device = DeviceFactory::createDevice(info, peers::ScriptedTransport::create(), true);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->firmwareVersion, "4.41");
        EXPECT_EQ(device->name(), "Module");
        EXPECT_EQ(device->deviceType(), type);
    }
}

TEST(DeviceFactory, stickReaderShortensTheReadWriteTimeout) {
    auto transport = peers::ScriptedTransport::create();
    ASSERT_NE(DeviceFactory::createDevice(std::make_shared<PlainInfo>(DeviceType::srs2StickReader), transport, true), nullptr);
    EXPECT_DOUBLE_EQ(transport->readWriteTimeout(), 1.0);
}

TEST(DeviceFactory, socketMobileRevisionsComeFromTheRecord) {
    auto info = std::make_shared<PlainInfo>(DeviceType::socketMobile);
    info->additionalInfo["firmware"] = "1.2";
    auto device = DeviceFactory::createDevice(info, peers::ScriptedTransport::create(), true);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->firmwareVersion, "1.2");
    EXPECT_EQ(device->hardwareVersion, std::nullopt);
}

TEST(DeviceFactory, constantModeOfTheRecordWinsOverItsOptions) {
    auto info = std::make_shared<PlainInfo>(DeviceType::serialPort);
    info->options["constantReadMode"] = platform::Value(true);
    info->constantModeEnabled = false;
    info->optionsExists = true;
    info->skipSetup = true;
    auto device = DeviceFactory::createDevice(info, peers::ScriptedTransport::create(), true);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(info->options["constantReadMode"].asBool(), false);
    EXPECT_TRUE(device->isOptionsRestored);
    EXPECT_TRUE(device->skipSetup);
}

TEST(DeviceFactory, aRegisteredDriverReplacesTheBaseDevice) {
    int made = 0;
    DeviceFactory::registerDriver(DeviceType::karvoKT2, [&made](const auto& info, const auto& transport) {
        ++made;
        return Device::make<Device>(info->deviceName, std::nullopt, transport);
    });
    auto device = DeviceFactory::createDevice(std::make_shared<PlainInfo>(DeviceType::karvoKT2),
                                              peers::ScriptedTransport::create(), true);
    DeviceFactory::unregisterDriver(DeviceType::karvoKT2);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(device->name(), "Shown");
}

}  // namespace
}  // namespace tovo
