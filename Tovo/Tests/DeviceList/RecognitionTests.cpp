/*
 * Checks the functions that turn raw discovery data into a device type and names, without a device
 * list or a stack. Bluetooth LE advertisements and accessories run through tables, where a row
 * gives the input and the whole expected Recognition. The Dunlin datagram is built byte by byte
 * and compared field by field after decoding. The installed laser meter parser is shared by the
 * process, so the test that replaces it puts it back.
 */
#include "Platform/BleStack/BleCentralManager.hpp"
#include "Tovo/Sources/Discovery/BleRecognition.hpp"
#include "Tovo/Sources/Discovery/DunlinUdpPacket.hpp"
#include "Tovo/Sources/Discovery/MfiRecognition.hpp"

#include <gtest/gtest.h>

namespace tovo {
namespace {

using platform::BleUuid;
using platform::Data;

const BleUuid peripheralId = *BleUuid::fromString("12345678-9abc-def0-1234-56789abcdef0");

// The text must be a valid UUID, since the optional is dereferenced directly. The short form, such
// as 181D, works too.
BleUuid uuid(std::string_view text) { return *BleUuid::fromString(text); }

struct BleCase {
    const char* label;
    std::optional<std::string> advertisedName;
    std::optional<std::string> peripheralName;
    std::vector<BleUuid> services;
    // In order: the type, the name as received, the name to show, and the number taken from the
    // name, empty where there is none.
    Recognition expected;
};

class BleRecognitionTable : public testing::TestWithParam<BleCase> {};

TEST_P(BleRecognitionTable, decidesTypeAndNames) {
    const auto& c = GetParam();
    // The third field is the manufacturer data, which the laser meter parser looks at. It is
    // absent in all rows of this table.
    BleRecognition::Advertisement advertisement{c.advertisedName, c.services, std::nullopt};
    EXPECT_EQ(BleRecognition::recognise(peripheralId, c.peripheralName, advertisement), c.expected);
}

// With this service "Pexor-a12345" is a pexorT74; without it "Pexor-a1" stays unknown.
const BleUuid t71 = uuid("46409be5-6967-4557-8e70-784e1e55263b");
const BleUuid disto = uuid("3ab10100-f831-4395-b29d-570977d5bf94");
const BleUuid cipherLab = uuid("3a1bc6e0-fb06-11e1-b9c2-0002a5d5c51b");
const BleUuid bosch = uuid("00005301-0000-0041-5253-534F46540000");

// A matching prefix gives the type, and the rest of the name is the number: "KT1-4711" gives 4711.
// The advertised name goes before the peripheral's, except that a bare "Pexor" gives way to
// "Pexor-p777". For a T71 the number is a run of hex digits: 00C0FFEE is taken, while the short
// 0A1 and the name ABCDEF give n/a. A DISTO name of two pieces gives a number, one of three does
// not.
INSTANTIATE_TEST_SUITE_P(
    Rows, BleRecognitionTable,
    testing::Values(
        BleCase{"kt1", "KT1-4711", std::nullopt, {}, {DeviceType::karvoKT1, "KT1-4711", "karvo® KT1 (4711)", "4711"}},
        BleCase{"kt", "KT-4711", std::nullopt, {}, {DeviceType::karvoKT1, "KT-4711", "karvo® KT1 (4711)", "4711"}},
        BleCase{"kqb4", "KQB4-0815", std::nullopt, {}, {DeviceType::karvoKQB, "KQB4-0815", "karvo® KQB (0815)", "0815"}},
        BleCase{"lowerCaseMatchesNothing", "kqv-1", std::nullopt, {}, {DeviceType::unknown, "kqv-1", "kqv-1", ""}},
        BleCase{"peripheralNameWhenNoLocalName", std::nullopt, "WQN77", {},
                {DeviceType::pexorNfcWQ5, "WQN77", "Pexor® NFC-WQ5 (77)", "77"}},
        BleCase{"localNameBeforePeripheralName", "DB9-1", "KT1-2", {}, {DeviceType::ostrelDB9, "DB9-1", "Ostrel DB9 (1)", "1"}},
        BleCase{"upl", "UPL9", std::nullopt, {}, {DeviceType::pexorUltraZV7, "UPL9", "Pexor® Ultra ZV7e (9)", "9"}},
        BleCase{"distoTwoPieces", "DISTO 123456", std::nullopt, {},
                {DeviceType::leicaDisto, "DISTO 123456", "DISTO (123456)", "123456"}},
        BleCase{"distoThreePieces", "DISTO D2 123", std::nullopt, {},
                {DeviceType::leicaDisto, "DISTO D2 123", "DISTO D2 123", ""}},
        BleCase{"distoByService", "Meter", std::nullopt, {disto}, {DeviceType::leicaDisto, "Meter", "Meter", ""}},
        BleCase{"cipherLab", "RFID 1862", std::nullopt, {cipherLab},
                {DeviceType::karvo18xxUHF, "RFID 1862", "RFID 1862", ""}},
        BleCase{"cipherLabNameWithoutService", "RFID 1861", std::nullopt, {},
                {DeviceType::unknown, "RFID 1861", "RFID 1861", ""}},
        BleCase{"coatingGauge", "Tarsel", std::nullopt, {}, {DeviceType::posiTector6000, "Tarsel", "Tarsel", ""}},
        BleCase{"scaleByWeightService", "S3", std::nullopt, {uuid("181D")},
                {DeviceType::truTestS3ScaleHead, "S3", "S3", ""}},
        BleCase{"scaleByUart", "S3", std::nullopt, {uuid("6E400001-B5A3-F393-E0A9-E50E24DCCA9E")},
                {DeviceType::truTestS3ScaleHead, "S3", "S3", ""}},
        BleCase{"t74", "Pexor-a12345", std::nullopt, {t71},
                {DeviceType::pexorT74, "Pexor-a12345", "Pexor® T74 (12345)", "12345"}},
        BleCase{"t79", "Pexor-b9", std::nullopt, {t71}, {DeviceType::pexorT79, "Pexor-b9", "Pexor® T79 (9)", "9"}},
        BleCase{"t71HexRun", "Scanner-00C0FFEE", std::nullopt, {t71},
                {DeviceType::pexorT71, "Scanner-00C0FFEE", "Pexor® T71 (00C0FFEE)", "00C0FFEE"}},
        BleCase{"t71ShortRun", "Scanner-0A1", std::nullopt, {t71},
                {DeviceType::pexorT71, "Scanner-0A1", "Pexor® T71 (n/a)", "n/a"}},
        BleCase{"t71AllHex", "ABCDEF", std::nullopt, {t71}, {DeviceType::pexorT71, "ABCDEF", "Pexor® T71 (n/a)", "n/a"}},
        BleCase{"t71GenericNameReplaced", "Pexor", "Pexor-p777", {t71},
                {DeviceType::pexorQZ8, "Pexor-p777", "Pexor® QZ8 (777)", "777"}},
        BleCase{"t71NameWithoutService", "Pexor-a1", std::nullopt, {}, {DeviceType::unknown, "Pexor-a1", "Pexor-a1", ""}},
        BleCase{"boschWithoutParserFallsThrough", "KD5-1", std::nullopt, {bosch},
                {DeviceType::karvoKD5, "KD5-1", "karvo® KD5 (1)", "1"}},
        BleCase{"noName", std::nullopt, std::nullopt, {},
                {DeviceType::unknown, "B:12345678-9ABC-DEF0-1234-56789ABCDEF0", "B:12345678-9ABC-DEF0-1234-56789ABCDEF0",
                 ""}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BleRecognition, laserMeterParserDecidesRuleOneAndLogsItsName) {
    // The parser must be put back at the end. The checks are EXPECTs and not ASSERTs, so a failed
    // one does not skip that last line.
    const auto installed = BleRecognition::laserMeterParser();
    BleRecognition::setLaserMeterParser([](const auto& name, const auto& manufacturer) {
        // This parser accepts exactly two bytes of manufacturer data and gives a number only if
        // there is a name. So Data{1, 2} makes a meter, while Data{1} sends recognition on to the
        // name prefixes, where KD5-1 is a karvoKD5.
        if (manufacturer && manufacturer->size() == 2) {
            return std::optional<BleRecognition::LaserMeterName>({"GLM 50C", name ? std::optional<std::string>("123") : std::nullopt});
        }
        return std::optional<BleRecognition::LaserMeterName>();
    });
    BleRecognition::Advertisement meter{"Bosch", {bosch}, Data{1, 2}};
    EXPECT_EQ(BleRecognition::recognise(peripheralId, std::nullopt, meter),
              (Recognition{DeviceType::boschGLM, "Bosch", "GLM 50C (123)", "123"}));
    BleRecognition::Advertisement unnamed{std::nullopt, {bosch}, Data{1, 2}};
    EXPECT_EQ(BleRecognition::recognise(peripheralId, std::nullopt, unnamed),
              (Recognition{DeviceType::boschGLM, "GLM 50C", "GLM 50C", ""}));
    BleRecognition::Advertisement notAMeter{"KD5-1", {bosch}, Data{1}};
    EXPECT_EQ(BleRecognition::recognise(peripheralId, std::nullopt, notAMeter).deviceType, DeviceType::karvoKD5);
    BleRecognition::setLaserMeterParser(installed);
}

TEST(BleRecognition, advertisementReaderIgnoresIllTypedFields) {
    // A number in place of the name counts as no name. In the array only 181D survives; the
    // integer and the text that is no UUID are skipped without spoiling the rest.
    platform::Value::Dictionary raw{
        {std::string(platform::BleAdvertisementKey::localName), platform::Value(int64_t{5})},
        {std::string(platform::BleAdvertisementKey::serviceUuids),
         platform::Value(platform::Value::Array{platform::Value("181D"), platform::Value(int64_t{1}),
                                                platform::Value("not a uuid")})},
    };
    const auto advertisement = BleRecognition::Advertisement::from(raw);
    EXPECT_FALSE(advertisement.localName);
    EXPECT_EQ(advertisement.serviceUuids, std::vector<BleUuid>{uuid("181D")});

    // A bare string in place of the array gives no services, although the text is a valid UUID.
    raw[std::string(platform::BleAdvertisementKey::serviceUuids)] = platform::Value("181D");
    EXPECT_TRUE(BleRecognition::Advertisement::from(raw).serviceUuids.empty());
}

// If no prefix is the start of another, a name can match one row at most, and the order of the
// rows does not matter. Adding a row means raising the count of 21.
TEST(BleRecognition, namePrefixesNeverShadowEachOther) {
    const auto& rows = BleRecognition::namePrefixes();
    ASSERT_EQ(rows.size(), 21u);
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = 0; j < rows.size(); ++j) {
            if (i != j) {
                EXPECT_FALSE(rows[j].prefix.starts_with(rows[i].prefix)) << rows[i].prefix << " " << rows[j].prefix;
            }
        }
    }
}

struct MfiCase {
    const char* label;
    platform::Accessory accessory;
    Recognition expected;
};

class MfiRecognitionTable : public testing::TestWithParam<MfiCase> {};

TEST_P(MfiRecognitionTable, decidesTypeAndNames) {
    EXPECT_EQ(MfiRecognition::recognise(GetParam().accessory), GetParam().expected);
}

platform::Accessory accessory(std::string name, std::vector<std::string> protocols, std::string serial = "S1") {
    platform::Accessory result;
    result.connectionId = 7;
    result.name = std::move(name);
    result.serialNumber = std::move(serial);
    result.firmwareRevision = "1.2";
    result.hardwareRevision = "3";
    result.protocolStrings = std::move(protocols);
    return result;
}

// The name goes before the protocol: Pexor-Ui4711 is an Ultra despite its TSL protocol. Protocols
// match in upper case too, and with two known ones the recogniser's own order decides, not the
// accessory's. The 1128 shows the last piece of its serial, 4711 of 1128-00-4711, but keeps the
// whole; a serial of dashes only is shown unchanged. All these accessories carry revisions, but
// only the socket row expects them in the result.
INSTANTIATE_TEST_SUITE_P(
    Rows, MfiRecognitionTable,
    testing::Values(
        MfiCase{"ultraByName", accessory("Pexor-Ui4711", {"com.uk.tsl.rfid"}),
                {DeviceType::pexorUltraWQ5, "Pexor-Ui4711", "Pexor® Ultra WQ5 (4711)", "4711"}},
        MfiCase{"nfcByName", accessory("Pexor-Ni12", {}), {DeviceType::pexorNfcWQ5, "Pexor-Ni12", "Pexor® NFC WQ5 (12)", "12"}},
        MfiCase{"tslUpperCase", accessory("1128", {"COM.UK.TSL.RFID"}, "1128-00-4711"),
                {DeviceType::karvo1128UHF, "1128", "karvo® 1128 (4711)", "1128-00-4711"}},
        MfiCase{"tslSerialOfDashesOnly", accessory("1128", {"com.uk.tsl.rfid"}, "--"),
                {DeviceType::karvo1128UHF, "1128", "karvo® 1128 (--)", "--"}},
        MfiCase{"tableOrderDecides", accessory("Reader", {"com.socketmobile.chs", "com.allflex-europe.lpr"}),
                {DeviceType::allflex, "Reader", "LPR (S1)", "S1"}},
        MfiCase{"stick", accessory("XRS", {"com.tru-test.scp"}),
                {DeviceType::srs2StickReader, "XRS", "SRS2/XRS2 Stick Reader (S1)", "S1"}},
        MfiCase{"wex", accessory("WEX", {"it.caenrfid.protocol"}), {DeviceType::pexorWex, "WEX", "Pexor® WEX (S1)", "S1"}},
        MfiCase{"socketCarriesRevisions", accessory("CHS", {"com.socketmobile.chs"}),
                {DeviceType::socketMobile, "CHS", "Socket CHS (S1)", "S1", {{"firmware", "1.2"}, {"hardware", "3"}}}},
        MfiCase{"unknown", accessory("Thing", {"com.example.x"}), {DeviceType::unknown, "Thing", "Thing", ""}}),
    [](const auto& info) { return std::string(info.param.label); });

// The length must be at least 94, since byte 93 is written. Bytes not set here stay zero, so the
// text fields are padded with zero bytes.
Data beacon(size_t length) {
    std::vector<uint8_t> bytes(length, 0);
    const uint8_t mac[] = {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF};
    std::copy(std::begin(mac), std::end(mac), bytes.begin());
    bytes[6] = 11;
    bytes[7] = 0xC8;
    bytes[8] = 0x07;
    bytes[9] = 0xD0;
    bytes[12] = 0x01;
    bytes[14] = 0x0C;
    bytes[15] = 0xE4;
    bytes[17] = 0x05;
    const std::string version = "v1.0";
    std::copy(version.begin(), version.end(), bytes.begin() + 32);
    bytes[60] = 'A';
    bytes[61] = 'B';
    bytes[62] = 'C';
    bytes[92] = 0x01;
    bytes[93] = 0x02;
    return Data(std::move(bytes));
}

// 94 bytes are one too few: beacon(95) decodes in the last test, although the last byte that
// beacon() sets is number 93.
TEST(DunlinUdpPacket, shortDatagramGivesNoPacket) {
    EXPECT_FALSE(DunlinUdpPacket::decode(beacon(94)));
    EXPECT_FALSE(DunlinUdpPacket::decode(Data()));
}

TEST(DunlinUdpPacket, decodesEveryFieldBigEndian) {
    auto data = beacon(96);
    data[94] = 0xFF;
    const auto packet = DunlinUdpPacket::decode(data);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->macadr, "123456ABCDEF");
    EXPECT_EQ(packet->channel, 11);
    EXPECT_EQ(packet->rssi, 0xC8);
    // The bytes 07 D0 give 2000; read the other way round they would give 53255.
    EXPECT_EQ(packet->port, 2000);
    EXPECT_EQ(packet->rtc, 256u);
    EXPECT_EQ(packet->voltage, 3300);
    EXPECT_EQ(packet->sensor, 5);
    EXPECT_EQ(packet->bootTime, 258);
    // Zero padding is kept as part of the text: 3 letters and 29 zero bytes make up the 32 bytes
    // of the field.
    EXPECT_EQ(packet->deviceId, std::string("ABC") + std::string(29, '\0'));
    EXPECT_EQ(packet->version.size(), 28u);
    EXPECT_EQ(packet->time, std::string(14, '\0'));
}

TEST(DunlinUdpPacket, invalidUtf8IsReplaced) {
    auto data = beacon(95);
    // 0xFF never occurs in valid UTF-8. It becomes U+FFFD, the three bytes EF BF BD, and the
    // packet is still accepted.
    data[60] = 0xFF;
    const auto packet = DunlinUdpPacket::decode(data);
    ASSERT_TRUE(packet);
    EXPECT_TRUE(packet->deviceId.starts_with("\xEF\xBF\xBD")) << packet->deviceId;
}

}  // namespace
}  // namespace tovo
