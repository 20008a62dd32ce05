/*
 * Checks how a Bosch meter is recognised from its advertised name and manufacturer data, how unit
 * codes pass through the driver's options, and where the driver gets its identifier. The parser is
 * tested twice: a table runs whole advertisements through resolveDeviceName, then a second test
 * calls the steps behind it one by one. These tests and those for names, units and options work on
 * plain values without a radio. Only the last one uses the simulated Bluetooth world, because it
 * needs a real peripheral behind the transport.
 */
#include "Platform/BleStack/BleCentralManager.hpp"
#include "Tovo/Sources/Devices/BoschGLMDevice.hpp"
#include "Tovo/Sources/Discovery/BoschDeviceIdentifier.hpp"
#include "Tovo/Sources/Discovery/GvDeviceInfoParser.hpp"
#include "Tovo/Sources/Transports/BoschGLMTransport.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"

namespace tovo::testing {
namespace bosch_tests {
namespace {

using platform::Data;
using Resolved = GvDeviceInfoParser::Resolved;

// Manufacturer data with the model number at 8 and the serial at 19.
Data longRecord(std::string_view number, std::string_view serial) {
    // 23 bytes is the shortest record that holds a four-character serial at 19, as 19 + 4 = 23. A
    // longer serial, or a number of more than 15 characters, would write past the end. Unwritten
    // bytes stay 0x2E, a full stop.
    Data bytes(std::vector<uint8_t>(23, 0x2E));
    for (size_t index = 0; index < number.size(); ++index) {
        bytes[8 + index] = static_cast<uint8_t>(number[index]);
    }
    for (size_t index = 0; index < serial.size(); ++index) {
        bytes[19 + index] = static_cast<uint8_t>(serial[index]);
    }
    return bytes;
}

// One advertisement and its outcome. An expected value of nullopt means the advertisement is not
// taken for a Bosch meter, while a Resolved without a serial means it is one whose record gave no
// serial. PrintTo makes a failure show the row's name.
struct ResolveCase {
    const char* name;
    std::optional<std::string> advertisedName;
    std::optional<Data> manufacturerData;
    std::optional<Resolved> expected;
    friend void PrintTo(const ResolveCase& row, std::ostream* os) { *os << row.name; }
};

class GvDeviceInfoParserResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(GvDeviceInfoParserResolve, NamesBoschMetersOnly) {
    EXPECT_EQ(GvDeviceInfoParser::resolveDeviceName(GetParam().advertisedName, GetParam().manufacturerData),
              GetParam().expected);
}

// Read backwards and in upper case, "xx00t27k1063" begins with 3601K72T00, which gives the GLM
// 50-27 C whatever the advertised name says. In the last row the number is unknown, so the listed
// name stays, yet the serial is still read. Row names become test names, so they must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Advertisements, GvDeviceInfoParserResolve,
    ::testing::Values(
        ResolveCase{"seriesNameWithoutData", "Bosch GLM100C", std::nullopt, Resolved{"Bosch GLM100C", std::nullopt}},
        ResolveCase{"listedModelNeedsData", "Bosch GLM 120 C", std::nullopt, std::nullopt},
        ResolveCase{"listedModelWithLongRecord", "Bosch GLM 120 C", longRecord("3601K72F00", "A1B2"),
                    Resolved{"Bosch GLM 120 C", "A1B2"}},
        ResolveCase{"reversedNumberInAnyCaseInAShortRecord", "whatever", Data::fromString("xx00t27k1063"),
                    Resolved{"Bosch GLM 50-27 C", std::nullopt}},
        ResolveCase{"plrSeries", "Bosch PLR 30 C", std::nullopt, Resolved{"Bosch PLR 30 C", std::nullopt}},
        ResolveCase{"otherMaker", "KD5-1", std::nullopt, std::nullopt},
        ResolveCase{"noNameNoData", std::nullopt, std::nullopt, std::nullopt},
        ResolveCase{"unknownNumberKeepsTheListedName", "Bosch GLM 150 C", longRecord("ZZZZZZZZZZ", "9876"),
                    Resolved{"Bosch GLM 150 C", "9876"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parser is built without data of its own, since each step takes its input as an argument.
TEST(GvDeviceInfoParserSteps, NumberAndSerialFollowTheRecordLength) {
    const GvDeviceInfoParser parser(std::nullopt);
    EXPECT_EQ(parser.baretoolNumber(longRecord("ABCDEFGHIJ", "")), "ABCDEFGHIJ");
    EXPECT_EQ(parser.baretoolNumber(Data::fromString("no number")), std::nullopt);
    EXPECT_EQ(parser.baretoolNumber(Data{}), std::nullopt);
    // The ten characters are found inside the brackets and put in upper case. That has to happen
    // before the lookup, because deviceName matches exact case and finds nothing for "3601k72f10".
    EXPECT_EQ(parser.baretoolNumber(Data::fromString("<3601k72f10>")), "3601K72F10");
    EXPECT_EQ(parser.deviceName("3601K72F10"), "Bosch GLM400C");
    EXPECT_EQ(parser.deviceName("3601k72f10"), std::nullopt);
    // A number made only of spaces is a real key in the table, so blank must not be treated as
    // missing.
    EXPECT_EQ(parser.deviceName("          "), "Bosch GLM CAM");
    EXPECT_EQ(parser.serialNumber(Data(std::vector<uint8_t>(15, 0x41))), std::nullopt);
    // The serial's place depends on the record's length: in these 20 bytes it is at 12 to 15,
    // "CDEF", and in a 23-byte record at 19 to 22. Fifteen bytes are too few to hold one.
    EXPECT_EQ(parser.serialNumber(Data::fromString("0123456789ABCDEFGHIJ")), "CDEF");
    EXPECT_EQ(parser.serialNumber(longRecord("3601K72F00", "WXYZ")), "WXYZ");
    // Guards against an entry being lost or added unnoticed; change the count together with the
    // table.
    EXPECT_EQ(parser.baretoolNumberWithDeviceName.size(), 38u);
}

// The two checks complement each other. The series check ignores case but needs the maker's name,
// and it rejects the GLM 120 C, which the parser accepts only as a listed model with data. The
// listed check is case-sensitive and finds the model anywhere in the name.
TEST(BoschDeviceIdentifierNames, SeriesAndListedModels) {
    EXPECT_TRUE(BoschDeviceIdentifier::isBoschMeter("BOSCH GIS 1000 C"));
    EXPECT_FALSE(BoschDeviceIdentifier::isBoschMeter("Bosch GLM 120 C"));
    EXPECT_FALSE(BoschDeviceIdentifier::isBoschMeter(""));
    EXPECT_FALSE(BoschDeviceIdentifier::isBoschMeter("GLM100C"));
    EXPECT_TRUE(BoschDeviceIdentifier::isListedModel("My Bosch GLM400CL"));
    EXPECT_FALSE(BoschDeviceIdentifier::isListedModel("bosch glm 120 c"));
}

TEST(GvDistanceUnitCodes, RoundTripAndCompareByCode) {
    for (const int64_t code : {1, 2, 3, 21, 22, 23, 24, 25}) {
        EXPECT_EQ(GvDistanceUnit(code).code(), code);
    }
    // Codes outside the known set, here 0 and 26, become meter instead of failing.
    EXPECT_EQ(GvDistanceUnit(0), GvDistanceUnit::meter());
    EXPECT_EQ(GvDistanceUnit(26), GvDistanceUnit::meter());
    EXPECT_EQ(GvDistanceUnit(24), GvDistanceUnit::inchFractional(GvDistanceUnit::RoundToNearest::sixteenth));
    EXPECT_EQ(GvDistanceUnit::inchFractional(GvDistanceUnit::RoundToNearest::half),
              GvDistanceUnit::inchFractional(GvDistanceUnit::RoundToNearest::half));
    EXPECT_FALSE(GvDistanceUnit::meter() == GvDistanceUnit::inchFractional(GvDistanceUnit::RoundToNearest::half));
    EXPECT_EQ(GvDistanceUnit(25).description(), "Inch fraction");
    EXPECT_EQ(GvDistanceUnit::allCases().size(), 5u);
    // The argument is the fraction's denominator, so 16 gives sixteenths, and 3 has no matching
    // step.
    EXPECT_EQ(GvDistanceUnit::roundToNearest(16), GvDistanceUnit::RoundToNearest::sixteenth);
    EXPECT_EQ(GvDistanceUnit::roundToNearest(3), std::nullopt);
}

TEST(BoschGLMDeviceOptions, KeepTheirUnitsByCode) {
    auto meter = Device::make<BoschGLMDevice>("Bosch GLM 120 C", std::nullopt, nullptr);
    EXPECT_EQ(meter->deviceType(), DeviceType::boschGLM);
    meter->setOptions({{"postDistanceUnits", platform::Value(24)}, {"postTempUnits", platform::Value(1)}});
    EXPECT_EQ(meter->postDistanceUnits, GvDistanceUnit::inchFractional(GvDistanceUnit::RoundToNearest::sixteenth));
    EXPECT_EQ(meter->postTempUnits, GvTemperatureUnit::fahrenheit);
    // Neither code is known. The distance unit drops back to meter, while the temperature unit is
    // still Fahrenheit afterwards. The options read back below report the units in force, 0 and 1,
    // not the rejected 9 and 2.
    meter->setOptions({{"postDistanceUnits", platform::Value(9)}, {"postTempUnits", platform::Value(2)}});
    EXPECT_EQ(meter->postDistanceUnits, GvDistanceUnit::meter());
    EXPECT_EQ(meter->postTempUnits, GvTemperatureUnit::fahrenheit);
    const auto options = meter->options();
    EXPECT_EQ(options.at("postDistanceUnits").asInt(), 0);
    EXPECT_EQ(options.at("postTempUnits").asInt(), 1);
    EXPECT_EQ(options.at("postOnlyNumbers").asBool(), false);
    EXPECT_FALSE(meter->canTriggerReading(TriggerReadType::barcode));
}

class BoschGLMTransportTest : public BleTestFixture {};

// The driver is given no identifier, only a transport made from the peripheral, so the expected
// value is built from the simulated device's own identifier. Asking twice must give equal values.
TEST_F(BoschGLMTransportTest, TheDeviceKeepsThePeripheralsIdentifier) {
    platform::SimulatedDeviceSpec spec;
    spec.name = "Bosch GLM 120 C";
    auto meter = world->addDevice(std::move(spec));
    auto peripheral = peripheralOf(*meter);
    auto transport = BoschTransport::create<BoschGLMTransport>(peripheral);
    auto device = Device::make<BoschGLMDevice>("Bosch GLM 120 C", std::nullopt, transport);
    const auto expected = DeviceIdentifier::ble(meter->identifier().fullString());
    EXPECT_EQ(device->identifier(), expected);
    EXPECT_EQ(device->identifier(), device->identifier());
    EXPECT_EQ(device->transportType(), DeviceTransportType::ble);
}

}  // namespace
}  // namespace bosch_tests
}  // namespace tovo::testing
