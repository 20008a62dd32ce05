/*
 * Checks how 15-byte weight packets from a simulated Bluetooth scale head become posted texts.
 * connectScale creates the peer, opens the transport and connects a device on it; the tests then
 * send packets, drain the queues, and compare the scans and what is left in the transport's
 * buffer. The table tests cover units, stability and options, and the others cover split, joined
 * and early packets and the option keys.
 */
#include "Tovo/Peers/Ble/S3ScaleHeadPeer.hpp"
#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"
#include "Tovo/Sources/Transports/S3ScaleHeadTransport.hpp"
#include "Tovo/Tests/Instruments/InstrumentFixture.hpp"

namespace tovo::testing {
namespace s3_scale_head_tests {
namespace {

using platform::Data;
using peers::S3ScaleHeadPeer;

class S3ScaleHeadTest : public InstrumentFixture {
protected:
    // Fills `peer` and `transport` as well as returning the device, so tests can send packets and
    // look at the buffer afterwards. The transport must be open before the device is connected on
    // it.
    std::shared_ptr<S3ScaleHeadDevice> connectScale() {
        peer = std::make_unique<S3ScaleHeadPeer>(world);
        auto result = std::make_shared<std::optional<platform::Result<void>>>();
        transport = open<S3ScaleHeadTransport>(*peer->device(), result);
        EXPECT_TRUE(result->has_value() && result->value().has_value());
        return connectDevice<S3ScaleHeadDevice>(transport, "S3");
    }

    std::unique_ptr<S3ScaleHeadPeer> peer;
    std::shared_ptr<S3ScaleHeadTransport> transport;
};

struct WeightCase {
    const char* name;
    Data packet;
    bool postOnlyNumbers;
    bool ignoreUnstableWeights;
    // An empty list means that the packet is taken but nothing is posted.
    std::vector<std::string> expected;
    friend void PrintTo(const WeightCase& row, std::ostream* os) { *os << row.name; }
};

class S3ScaleHeadWeight : public S3ScaleHeadTest, public ::testing::WithParamInterface<WeightCase> {};

TEST_P(S3ScaleHeadWeight, IsPostedWithTwoDecimalsUnitAndStability) {
    const auto& row = GetParam();
    auto scale = connectScale();
    // The options are set after the connection and before the packet is sent, so they already hold
    // when the weight is formatted.
    scale->postOnlyNumbers = row.postOnlyNumbers;
    scale->ignoreUnstableWeights = row.ignoreUnstableWeights;
    peer->sendPackets(row.packet);
    drain();
    EXPECT_EQ(scans(), row.expected);
    // This holds for an ignored weight too: it is consumed, not kept for later.
    EXPECT_TRUE(transport->receivedData().empty());
}

// The first byte gives the unit, 00 for kilograms and 01 for pounds. The next two hold the weight,
// lowest byte first: D2 04 is 0x04D2, or 1234. In kilograms that is 1234 / 20 = 61.70, in pounds
// 1234 / 10 = 123.40.
const Data kilograms = Data::fromHex("00D204000000000000000000000000");

// With numbers only, the unstable mark goes along with the unit, so an unstable weight reads just
// like a stable one unless unstable weights are ignored.
INSTANTIATE_TEST_SUITE_P(
    Packets, S3ScaleHeadWeight,
    ::testing::Values(WeightCase{"kilograms", kilograms, false, false, {"61.70kg"}},
                      WeightCase{"numbersOnly", kilograms, true, false, {"61.70"}},
                      WeightCase{"pounds", Data::fromHex("01D204000000000000000000000000"), false, false, {"123.40lb"}},
                      WeightCase{"unstable", S3ScaleHeadPeer::packet(1234, false, true), false, false,
                                 {"61.70kg (unstable)"}},
                      WeightCase{"unstableNumberOnly", S3ScaleHeadPeer::packet(1234, false, true), true, false,
                                 {"61.70"}},
                      WeightCase{"unstableIgnored", S3ScaleHeadPeer::packet(1234, false, true), false, true, {}},
                      WeightCase{"stableKeptWhenIgnoringUnstable", kilograms, false, true, {"61.70kg"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(S3ScaleHeadTest, APacketSplitInTwoIsReadOnceWhole) {
    connectScale();
    // Unit and weight are already in these 14 bytes, yet nothing may be posted until the fifteenth
    // has come.
    peer->sendPackets(kilograms.subdata(0, 14));
    drain();
    EXPECT_TRUE(scans().empty());
    EXPECT_EQ(transport->receivedData().size(), 14u);
    peer->sendPackets(kilograms.subdata(14, 1));
    drain();
    EXPECT_EQ(scans(), std::vector<std::string>{"61.70kg"});
}

// The head notifies one packet at a time, and a packet is at least 15 bytes:
// each notification gives the weight at its start, and nothing of it is left
// to shift the next one.
struct NotificationsCase {
    const char* name;
    std::vector<Data> notifications;
    std::vector<std::string> expected;
    friend void PrintTo(const NotificationsCase& row, std::ostream* os) { *os << row.name; }
};

class S3ScaleHeadNotifications : public S3ScaleHeadTest, public ::testing::WithParamInterface<NotificationsCase> {};

TEST_P(S3ScaleHeadNotifications, GiveOneWeightEach) {
    connectScale();
    for (const auto& bytes : GetParam().notifications) {
        peer->sendPackets(bytes);
        drain();
        // Checked after each notification, since a byte left by one would only do harm in the
        // next.
        EXPECT_TRUE(transport->receivedData().empty());
    }
    EXPECT_EQ(scans(), GetParam().expected);
}

// In the first row a 30-byte notification gives its first weight and the second packet is dropped.
// In the second row each packet has one byte too many; if that 00 stayed, it would be read as the
// unit of the next packet and turn 100.00lb into some weight in kilograms.
INSTANTIATE_TEST_SUITE_P(
    Deliveries, S3ScaleHeadNotifications,
    ::testing::Values(NotificationsCase{"twoPacketsInOneGiveTheFirst",
                                        {kilograms + S3ScaleHeadPeer::packet(1000, true)},
                                        {"61.70kg"}},
                      NotificationsCase{"sixteenBytePacketsKeepTheirWeights",
                                        {kilograms + Data{0x00}, S3ScaleHeadPeer::packet(1000, true) + Data{0x00},
                                         kilograms + Data{0x00}},
                                        {"61.70kg", "100.00lb", "61.70kg"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(S3ScaleHeadTest, NothingIsReadBeforeTheConnection) {
    peer = std::make_unique<S3ScaleHeadPeer>(world);
    transport = open<S3ScaleHeadTransport>(*peer->device());
    // The device is made but not connected, so it must leave the whole packet in the transport's
    // buffer.
    auto scale = Device::make<S3ScaleHeadDevice>("S3", std::nullopt, transport);
    peer->sendPackets(kilograms);
    drain();
    EXPECT_TRUE(scans().empty());
    EXPECT_EQ(transport->receivedData(), kilograms);
}

TEST(S3ScaleHeadDeviceOptions, EachKeyIsTakenOnItsOwn) {
    auto scale = Device::make<S3ScaleHeadDevice>("S3", std::nullopt, nullptr);
    EXPECT_EQ(scale->deviceType(), DeviceType::truTestS3ScaleHead);
    // Setting one key must leave the other at its default, and options() has to report both, also
    // the one that was not set.
    scale->setOptions({{"ignoreUnstableWeights", platform::Value(true)}});
    EXPECT_TRUE(scale->ignoreUnstableWeights);
    EXPECT_FALSE(scale->postOnlyNumbers);
    const auto options = scale->options();
    EXPECT_EQ(options.at("ignoreUnstableWeights").asBool(), true);
    EXPECT_EQ(options.at("postOnlyNumbers").asBool(), false);
    EXPECT_FALSE(scale->canTriggerReading(TriggerReadType::barcode));
}

}  // namespace
}  // namespace s3_scale_head_tests
}  // namespace tovo::testing
