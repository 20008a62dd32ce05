/*
 * Checks how the factory turns a device record and a transport into a driver: the class built, the
 * type it reports and the values taken from the record. Tables cover the listed device types, the
 * reader families whose type follows the device name, and several concrete driver classes. Single
 * tests cover records with link data, stored options and replaced drivers. Registered drivers are
 * shared by the whole process, so a test that replaces one saves the former driver first and puts
 * it back afterwards.
 */
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Devices/DeviceDrivers.hpp"
#include "Tovo/Sources/Devices/DistoDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/Sources/Devices/UnknownDevice.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace tovo {
namespace {

// The device name, the shown name "Shown" and the serial number "SN1" all differ, so a check can
// tell which field a driver took its value from.
class PlainInfo : public DeviceInfo {
public:
    // The name also serves as the identifier. The default begins with neither KQV nor KQB, so the
    // families that go by name fall back to their common type.
    PlainInfo(DeviceType type, std::string name = "dev-name")
        : DeviceInfo(DeviceIdentifier::unknown(name), type, name, "Shown", "SN1") {}
    // Completes with a null transport; the tests hand the factory a scripted one directly.
    void makeTransport(TransportCompletion complete) override { complete(std::shared_ptr<Transport>()); }
    using DeviceInfo::makeTransport;
};

class DeviceFactoryAllTypes : public testing::TestWithParam<DeviceType> {};

TEST_P(DeviceFactoryAllTypes, buildsADriverOfTheRecordsType) {
    const DeviceType type = GetParam();
    auto info = std::make_shared<PlainInfo>(type);
    auto transport = peers::ScriptedTransport::create();
    auto device = DeviceFactory::createDevice(info, transport, true);
    // PlainInfo is not the record class these three drivers ask for, so the factory must return
    // null. Tests further down build them from their own records.
    if (type == DeviceType::bluetoothRfcomm || type == DeviceType::dunlinN6 || type == DeviceType::vantleN8) {
        // These drivers need the link's own record.
        EXPECT_EQ(device, nullptr);
        return;
    }
    ASSERT_NE(device, nullptr);
    // Raw 11 is only ever the link's choice; the reader families 12, 21 and
    // 22 take the type the device name gives ("dev-name" gives 12).
    const DeviceType expected = type == DeviceType::pexorUltraZV7 ? DeviceType::pexorUltraWQ5
                                : type == DeviceType::karvoKQV || type == DeviceType::karvoKQB ? DeviceType::pexorWex
                                                                                                 : type;
    EXPECT_EQ(device->deviceType(), expected);
    EXPECT_EQ(device->name(), "Shown");
    EXPECT_EQ(device->serialNumber, "SN1");
    // Building must also connect the two: the transport reports to the new device without a
    // further call by the test.
    EXPECT_EQ(transport->delegate(), device);
    // Holds in both directions: the unknown type gets the fallback driver, and a known type that
    // ended up with it fails here.
    EXPECT_EQ(dynamic_cast<UnknownDevice*>(device.get()) != nullptr, type == DeviceType::unknown);
}

// "raw11_PexorUltraZV7e": the raw value, then the display name's letters and
// digits.
std::string rowName(DeviceType type) {
    // The raw value keeps row names apart even if two display names reduce to the same letters and
    // digits.
    std::string name = "raw" + std::to_string(static_cast<int>(type)) + "_";
    // Read as unsigned char because std::isalnum is undefined for negative values, which the bytes
    // of a non-ASCII character can be where char is signed.
    for (const unsigned char c : std::string(description(type))) {
        // The upper bound keeps bytes outside ASCII out whatever the locale says, as GoogleTest
        // accepts only ASCII letters, digits and underscores in these names.
        if (std::isalnum(c) && c < 0x80) {
            name.push_back(static_cast<char>(c));
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceFactoryAllTypes, testing::ValuesIn(allDeviceTypes()),
                         [](const auto& info) { return rowName(info.param); });

// The label names the row, recorded is the type stored in the record, and built is the type the
// finished driver must report.
struct FamilyCase {
    const char* label;
    DeviceType recorded;
    std::string deviceName;
    DeviceType built;
};

class ReaderFamilyType : public testing::TestWithParam<FamilyCase> {};

TEST_P(ReaderFamilyType, followsTheDeviceNameOrTheLink) {
    auto info = std::make_shared<PlainInfo>(GetParam().recorded, GetParam().deviceName);
    auto device = DeviceFactory::createDevice(info, peers::ScriptedTransport::create(), true);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->deviceType(), GetParam().built);
    // The type is chosen for the driver alone. Writing it back would change what the record says
    // the next time it is used.
    EXPECT_EQ(info->deviceType, GetParam().recorded) << "the record keeps its type";
}

// The name outranks the recorded type and its case does not matter: a record of type KQB named
// "kqv-77" gives a KQV. A name with neither prefix, such as "abc", gives a Wex.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReaderFamilyType,
    testing::Values(FamilyCase{"wexNamedKqvIsAKqv", DeviceType::pexorWex, "KQV-1234", DeviceType::karvoKQV},
                    FamilyCase{"kqbNamedKqvIsAKqv", DeviceType::karvoKQB, "kqv-77", DeviceType::karvoKQV},
                    FamilyCase{"kqvNamedKqbIsAKqb", DeviceType::karvoKQV, "Kqb-5", DeviceType::karvoKQB},
                    FamilyCase{"kqvWithAnyOtherNameIsAWex", DeviceType::karvoKQV, "abc", DeviceType::pexorWex},
                    FamilyCase{"zv7OnALinkNamingNoneIsAnUltraWq5", DeviceType::pexorUltraZV7, "ZV7",
                               DeviceType::pexorUltraWQ5}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeviceFactory, rfcommDeviceIsNamedByItsAddress) {
    auto info = std::make_shared<BtRfcommDeviceInfo>(DeviceType::bluetoothRfcomm, "aa:bb", "Reader", "", "aa:bb:cc:dd:ee:ff");
    auto device = DeviceFactory::createDevice(info, peers::ScriptedTransport::create(), true);
    ASSERT_NE(device, nullptr);
    // The driver takes the address as its device name, not the "aa:bb" passed as the record's
    // second argument.
    EXPECT_EQ(device->deviceName, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(device->deviceType(), DeviceType::bluetoothRfcomm);
}

// Runs both module types through the same checks. The version comes from the record, so it is
// known without any exchange over the link.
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
    // Held in a local because the timeout is read from the transport after the driver has been
    // built.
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
    // The record names no hardware revision, and the driver must leave it absent instead of making
    // up an empty one.
    EXPECT_EQ(device->hardwareVersion, std::nullopt);
}

TEST(DeviceFactory, constantModeOfTheRecordWinsOverItsOptions) {
    auto info = std::make_shared<PlainInfo>(DeviceType::serialPort);
    info->options["constantReadMode"] = platform::Value(true);
    // Set against the option above on purpose. The field must win, and the factory writes it back,
    // so the record's option reads false after the build.
    info->constantModeEnabled = false;
    info->optionsExists = true;
    info->skipSetup = true;
    auto device = DeviceFactory::createDevice(info, peers::ScriptedTransport::create(), true);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(info->options["constantReadMode"].asBool(), false);
    EXPECT_TRUE(device->isOptionsRestored);
    EXPECT_TRUE(device->skipSetup);
}

TEST(DeviceFactory, aRegisteredDriverReplacesTheFamilysDriver) {
    // Saved so that it can be put back. The check also makes sure that there was a family driver
    // to replace.
    const auto joined = DeviceFactory::registeredDriver(DeviceType::karvoKT2);
    ASSERT_TRUE(joined);
    int made = 0;
    // The lambda counts through a reference to a local, so it must not stay registered after the
    // test returns.
    DeviceFactory::registerDriver(DeviceType::karvoKT2, [&made](const auto& info, const auto& transport) {
        ++made;
        return Device::make<Device>(info->deviceName, std::nullopt, transport);
    });
    auto device = DeviceFactory::createDevice(std::make_shared<PlainInfo>(DeviceType::karvoKT2),
                                              peers::ScriptedTransport::create(), true);
    // Put back before the assertion below: a failed ASSERT returns at once and would leave the
    // lambda registered with a dangling reference.
    DeviceFactory::registerDriver(DeviceType::karvoKT2, joined);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(made, 1);
    // The lambda passes the device name "dev-name", so "Shown" proves that the factory sets the
    // record's shown name on whatever the driver function returns.
    EXPECT_EQ(device->name(), "Shown");
}

TEST(DeviceFactory, aReplacedDriverStaysReplacedWhenTheFamiliesJoinAgain) {
    const auto joined = DeviceFactory::registeredDriver(DeviceType::karvoKT2);
    int made = 0;
    DeviceFactory::registerDriver(DeviceType::karvoKT2, [&made](const auto& info, const auto& transport) {
        ++made;
        return Device::make<Device>(info->deviceName, std::nullopt, transport);
    });
    // Joining again must not overwrite an explicit registration. If it did, the family driver
    // would be built and made would stay 0.
    DeviceDrivers::join();
    auto device = DeviceFactory::createDevice(std::make_shared<PlainInfo>(DeviceType::karvoKT2),
                                              peers::ScriptedTransport::create(), true);
    DeviceFactory::registerDriver(DeviceType::karvoKT2, joined);
    EXPECT_EQ(made, 1);
}

struct DeviceFactoryDriverCase {
    const char* label;
    DeviceType type;
    // Tells whether a device is of the expected class, which the reported type alone would not
    // show.
    std::function<bool(const Device&)> isDriver;
};

// Wraps a dynamic_cast so that rows for different classes share one function type. The pointer
// form gives null on a mismatch instead of throwing, and classes derived from D match too.
template <class D>
std::function<bool(const Device&)> deviceFactoryBuiltBy() {
    return [](const Device& device) { return dynamic_cast<const D*>(&device) != nullptr; };
}

class DeviceFactoryFamilyDriver : public testing::TestWithParam<DeviceFactoryDriverCase> {};

// No device list has to exist first: the factory's own look-up joins every
// family.
TEST_P(DeviceFactoryFamilyDriver, isBuiltWithoutAnyListJoiningFirst) {
    auto device = DeviceFactory::createDevice(std::make_shared<PlainInfo>(GetParam().type),
                                              peers::ScriptedTransport::create(), true);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(GetParam().isDriver(*device));
    // Checked after the build, so it confirms that the type is registered once the factory has
    // looked it up.
    EXPECT_TRUE(DeviceFactory::hasDriver(GetParam().type));
}

// The KQB row uses the default name and so reports the Wex type, as in the first table, but the
// class is still KarvoKQVDevice.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceFactoryFamilyDriver,
    testing::Values(
        DeviceFactoryDriverCase{"lineReaderKt1", DeviceType::karvoKT1, deviceFactoryBuiltBy<KarvoKT1Device>()},
        DeviceFactoryDriverCase{"uhfReaderKqb", DeviceType::karvoKQB, deviceFactoryBuiltBy<KarvoKQVDevice>()},
        DeviceFactoryDriverCase{"uhfReader1128", DeviceType::karvo1128UHF, deviceFactoryBuiltBy<TSL1128Device>()},
        DeviceFactoryDriverCase{"tagReaderKt2", DeviceType::karvoKT2, deviceFactoryBuiltBy<KarvoKT2Device>()},
        DeviceFactoryDriverCase{"laserMeter", DeviceType::leicaDisto, deviceFactoryBuiltBy<DistoDevice>()},
        DeviceFactoryDriverCase{"triggerScannerGq3", DeviceType::pexorGQ3, deviceFactoryBuiltBy<PexorGQ3Device>()}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tovo
