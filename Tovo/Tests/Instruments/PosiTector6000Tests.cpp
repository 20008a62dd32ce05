/*
 * Runs the gauge transport, and the device built on it, against a simulated Bluetooth peer,
 * checking the connect, the decoding of readings, the keep-awake writes and the set-up. openGauge
 * creates the peer with chosen probe answers and opens a transport to it. The type and units read
 * while connecting decide how later bytes are laid out and labelled. Bytes enter the buffer either
 * directly through setReceivedData or as notifications from the peer. Simulated time and queued
 * work have to be moved on with advance, drain or runUntil before their effects are checked.
 */
#include "Tovo/Peers/Ble/PosiTector6000Peer.hpp"
#include "Tovo/Sources/Devices/PosiTector6000Device.hpp"
#include "Tovo/Sources/Transports/PosiTector6000Transport.hpp"
#include "Tovo/Tests/Instruments/InstrumentFixture.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace tovo::testing {
namespace posi_tector_6000_tests {
namespace {

using platform::Data;
using peers::PosiTector6000Peer;
using Gauge = PosiTector6000Transport;

// The shifts work on the integer value, so the lowest byte comes first whatever the byte order of
// the host. 3.125f is 0x40480000 and becomes 00 00 48 40, the four bytes that open `single` below.
Data floatBytes(float value) {
    const auto bits = std::bit_cast<uint32_t>(value);
    return Data{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                static_cast<uint8_t>(bits >> 24)};
}

// Nothing is put between the parts, so a payload is as long as their sum: two floats and two
// trailing bytes make 10 bytes.
Data join(std::initializer_list<Data> parts) {
    Data all;
    for (const auto& part : parts) {
        all.append(part);
    }
    return all;
}

class PosiTector6000Test : public InstrumentFixture {
protected:
    // Each call replaces `peer`, so after a second call the counters read through it belong to the
    // newer gauge. Callers fill the probe's answers in the order type, units, serial; without them
    // the gauge answers as type FN, in mils, with serial 123456.
    std::shared_ptr<Gauge> openGauge(PosiTector6000Peer::Probe probe = {}) {
        peer = std::make_unique<PosiTector6000Peer>(world, std::move(probe));
        // The optional stays empty until the connect reports, which keeps "no outcome yet" apart
        // from "failed".
        auto result = std::make_shared<std::optional<platform::Result<void>>>();
        auto transport = open<Gauge>(*peer->device(), result);
        // The ASSERT macros return without a value, so they cannot be used in a function that
        // returns the transport.
        EXPECT_TRUE(result->has_value() && result->value().has_value());
        return transport;
    }

    // Held by the fixture so that the simulated gauge outlives openGauge and can still send
    // readings and count writes.
    std::unique_ptr<PosiTector6000Peer> peer;
};

// The raw values have a gap: 74 and 76 name types while 75 names none, so a lookup by range alone
// would be wrong. Zero names no type either, and 36 has no units although 35 has.
TEST(PosiTector6000TransportProbe, TypesAndUnitsFollowTheirRawValues) {
    EXPECT_EQ(Gauge::probeTypeFor(76), Gauge::ProbeType::utgca);
    EXPECT_EQ(Gauge::description(Gauge::ProbeType::utgca), "UTG-CA");
    EXPECT_EQ(Gauge::probeTypeFor(75), std::nullopt);
    EXPECT_EQ(Gauge::probeTypeFor(0), std::nullopt);
    EXPECT_EQ(Gauge::probeTypeFor(1), Gauge::ProbeType::f);
    EXPECT_EQ(Gauge::description(Gauge::ProbeType::utgclf), "UTG-CLF");
    EXPECT_EQ(static_cast<int>(Gauge::ProbeType::utgclf), 74);
    EXPECT_EQ(Gauge::description(Gauge::ProbeType::dpmd), "DPM-D");
    EXPECT_EQ(Gauge::probeUnitsFor(36), std::nullopt);
    EXPECT_EQ(Gauge::description(*Gauge::probeUnitsFor(35)), "ft/min");
    EXPECT_EQ(Gauge::description(*Gauge::probeUnitsFor(22)), "mg NaCl/m^2");
}

TEST_F(PosiTector6000Test, ConnectReadsTheProbeAndSwitchesReadingsOn) {
    auto gauge = openGauge();
    EXPECT_EQ(gauge->state(), ConnectionState::connected);
    EXPECT_EQ(gauge->probeType, Gauge::ProbeType::fn);
    EXPECT_EQ(gauge->probeUnits, Gauge::ProbeUnits::mils);
    EXPECT_EQ(gauge->probeSerialNumber, 123456);
    EXPECT_EQ(peer->readingEnableWrites(), 1u);
    EXPECT_NE(gauge->receiveCharacteristic(), nullptr);
    EXPECT_TRUE(logged("[tovo] [PosiTector] self.probeType = FN"));
    EXPECT_TRUE(logged("[tovo] [PosiTector] serial = 123456"));
}

TEST_F(PosiTector6000Test, AShortSerialAndUnknownUnitsLeaveTheirFieldsEmptyAndTheConnectGoesOn) {
    // 0x4B is 75, which names no probe type, and 36 names no units. The serial answer holds only
    // two bytes, the low part of 123456 (0x01E240). It has to count as no serial at all, not as
    // the smaller number 0xE240, or 57920.
    auto gauge = openGauge({Data{0x4B}, Data{36}, Data{0x40, 0xE2}});
    EXPECT_EQ(gauge->state(), ConnectionState::connected);
    EXPECT_EQ(gauge->probeSerialNumber, std::nullopt);
    EXPECT_EQ(gauge->probeType, std::nullopt);
    EXPECT_EQ(gauge->probeUnits, std::nullopt);
    EXPECT_TRUE(logged("[tovo] [PosiTector] serial response is empty"));
    EXPECT_TRUE(logged("[tovo] [PosiTector] self.probeUnits = nil"));
}

TEST_F(PosiTector6000Test, AFailedProbeReadEndsTheConnect) {
    peer = std::make_unique<PosiTector6000Peer>(world, PosiTector6000Peer::Probe{});
    // Armed after the peer exists and before the transport is opened, so that a read made during
    // the connect is the one that fails. openGauge does not fit here, as it expects success.
    peer->device()->failNextRead(platform::SimulatedDevice::makeError(platform::SimulatedDevice::readFailed, "no"));
    auto result = std::make_shared<std::optional<platform::Result<void>>>();
    auto gauge = open<Gauge>(*peer->device(), result);
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE(result->value().has_value());
    EXPECT_EQ(gauge->state(), ConnectionState::disconnected);
    EXPECT_FALSE(gauge->isResetPowerOffTimerRunning());
    // The probe is read before readings are switched on, so a connect that ends at a read has
    // written nothing.
    EXPECT_EQ(peer->readingEnableWrites(), 0u);
}

struct ReadingCase {
    const char* name;
    uint8_t probe;
    // Without a value the gauge answers the units read with no bytes, which leaves the units unset
    // but lets the connect succeed.
    std::optional<uint8_t> units;
    Data bytes;
    bool postOnlyNumbers;
    // Empty where the bytes give no reading, which differs from a reading with empty text.
    std::optional<std::string> expected;
    // Makes the test framework print the row's name in a failure instead of the raw bytes of the
    // struct.
    friend void PrintTo(const ReadingCase& row, std::ostream* os) { *os << row.name; }
};

class PosiTector6000Reading : public PosiTector6000Test, public ::testing::WithParamInterface<ReadingCase> {};

// The buffer is filled directly, so the decoding is checked without a notification or a device. It
// must be empty afterwards for the rows without a reading too, or their bytes would stand in front
// of the next reading.
TEST_P(PosiTector6000Reading, IsFormattedByTheProbesLayoutAndEmptiesTheBuffer) {
    const auto& row = GetParam();
    auto gauge = openGauge({Data{row.probe}, row.units ? Data{*row.units} : Data{}, Data{1, 0, 0}});
    gauge->setReceivedData(row.bytes);
    EXPECT_EQ(gauge->formattedReading(row.postOnlyNumbers), row.expected);
    EXPECT_TRUE(gauge->receivedData().empty());
}

const Data single = Data::fromHex("000048400100");  // 3.125, one decimal, mode F
// Four floats and four decimals bytes, 20 bytes in all. The wet bulb temperature is not among
// them: it is computed from the air temperature 20.0, the humidity 50.0 and the dew point 9.3, and
// comes out as 14.2.
const Data dewPoint = join({floatBytes(20.0f), floatBytes(18.0f), floatBytes(50.0f), floatBytes(9.3f), Data{1, 1, 1, 1}});
// The second float is 0x7FC00001, a NaN, which stands for a missing second value: the reading is
// then one value without the N and Zn labels.
const Data duplexNaN = join({floatBytes(3.0f), Data{0x01, 0x00, 0xC0, 0x7F}, Data{1, 1}});
// Infinity is not NaN, so this second value counts as present and is printed as "inf". A check for
// finite numbers in place of NaN would lose it.
const Data duplexInfinite = join({floatBytes(3.0f), floatBytes(std::numeric_limits<float>::infinity()), Data{1, 1}});

// In the layers row each value has its own decimals byte: 0, 1 and 2 give "1", "2.0" and "3.50".
// In the replica tape row a single byte, 2, serves both values. An unknown mode still takes its
// column, so "  3.1 mils" begins with two blanks, one for the mode and one separator. The last
// argument turns the row names into test names, which must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PosiTector6000Reading,
    ::testing::Values(
        ReadingCase{"singleWithModeAndUnits", 3, 0, single, false, "F 3.1 mils"},
        ReadingCase{"singleNumbersOnly", 3, 0, single, true, "3.1"},
        ReadingCase{"singleUnknownModeIsABlank", 3, 0, Data::fromHex("000048400107"), false, "  3.1 mils"},
        ReadingCase{"singleWithoutUnitsEndsInABlank", 3, std::nullopt, single, false, "F 3.1 "},
        ReadingCase{"singleFiveBytesIsNothing", 3, 0, Data::fromHex("0000484001"), false, std::nullopt},
        ReadingCase{"dewPointWithWetBulb", 24, 4, dewPoint, false,
                    "Ta 20.0 C | Ts 18.0 C | RH 50.0 % | Td 9.3 C | Tw 14.2 C"},
        ReadingCase{"dewPointNumbersOnly", 63, 4, dewPoint, true, "20.0 | 18.0 | 50.0 | 9.3 | 14.2"},
        ReadingCase{"dpmaGivesNothing", 62, 4, dewPoint, false, std::nullopt},
        ReadingCase{"duplexNaNZincIsOneValue", 60, 1, duplexNaN, false, "3.0 microns"},
        ReadingCase{"duplexInfiniteZincIsTwoValues", 60, 1, duplexInfinite, false, "N 3.0 microns | Zn inf microns"},
        ReadingCase{"layers", 45, 1,
                    join({floatBytes(1.0f), floatBytes(2.0f), floatBytes(3.5f), Data{0, 1, 2}}), false,
                    "Layer1 1 microns | Layer2 2.0 microns | Layer3 3.50 microns"},
        ReadingCase{"replicaTape", 52, 0, join({floatBytes(1.5f), floatBytes(2.25f), Data{2}}), true, "1.50 | 2.25"},
        ReadingCase{"hardnessPair", 58, 18, join({floatBytes(40.0f), floatBytes(41.0f), Data{0, 0}}), false,
                    "40 Shore D | 41 Shore D"},
        ReadingCase{"noProbeTypeGivesNothing", 75, 0, single, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosiTector6000Test, TheDecimalsByteIsThePrecisionUpTo255Digits) {
    auto gauge = openGauge();
    // 3.0e38 lies close to the largest float and has 39 digits before the point. With the point
    // and 255 decimals the text is 295 characters long, so the formatting cannot rely on a small
    // fixed buffer.
    gauge->setReceivedData(join({floatBytes(3.0e38f), Data{255, 0}}));
    const auto text = gauge->formattedReading(true);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), 39u + 1u + 255u);
    EXPECT_EQ(text->substr(39), "." + std::string(255, '0'));
}

// The same weather is given in both units: 68 F is 20 C and 48.74 F is 9.3 C, as 16.74 * 5 / 9 =
// 9.3. The Celsius result of 14.21 must match the Fahrenheit one of about 57.58 once converted;
// the humidity of 50 is a percentage and stays as it is.
TEST_F(PosiTector6000Test, WetBulbInFahrenheitIsReckonedInCelsius) {
    auto gauge = openGauge({Data{24}, Data{5}, Data{1, 0, 0}});
    const float fahrenheit = gauge->wetBulbTemperature(68.0f, 50.0f, 48.74f);
    // wetBulbTemperature reads the unit from this field at each call, so the same gauge can be
    // asked again in Celsius.
    gauge->probeUnits = Gauge::ProbeUnits::c;
    const float celsius = gauge->wetBulbTemperature(20.0f, 50.0f, 9.3f);
    EXPECT_NEAR(fahrenheit, celsius * 9.0f / 5.0f + 32.0f, 0.01f);
    EXPECT_NEAR(celsius, 14.21f, 0.01f);
}

TEST_F(PosiTector6000Test, KeepAwakeWritesEveryThirtySecondsAndNoneAfterTheLinkDrops) {
    // The test has to hold the transport throughout, because the timer does not keep it alive.
    auto gauge = openGauge();
    advance(29.9);
    EXPECT_EQ(peer->keepAwakeWrites(), 0u);
    advance(0.1);
    EXPECT_EQ(peer->keepAwakeWrites(), 1u);
    advance(30.0);
    EXPECT_EQ(peer->keepAwakeWrites(), 2u);
    EXPECT_TRUE(logged("[tovo] [PosiTector] reset power off"));

    peer->device()->dropConnection();
    drain();
    // Two more periods pass, so both a tick already due and a timer that starts itself again would
    // show up as a write.
    advance(30.0);
    advance(30.0);
    EXPECT_EQ(peer->keepAwakeWrites(), 2u);
    EXPECT_FALSE(peer->device()->isConnected()) << "a keep-awake write must not open the link again";
    EXPECT_FALSE(gauge->isResetPowerOffTimerRunning());
}

TEST_F(PosiTector6000Test, DisconnectAndCancelStopTheKeepAwakeWrites) {
    auto gauge = openGauge();
    auto done = results<void>();
    gauge->disconnect(sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_FALSE(gauge->isResetPowerOffTimerRunning());

    // This replaces `peer`, so the write count at the end is that of the second gauge; the first
    // is covered by the timer check above.
    auto other = openGauge();
    other->cancelConnection();
    EXPECT_FALSE(other->isResetPowerOffTimerRunning());
    advance(60.0);
    EXPECT_EQ(peer->keepAwakeWrites(), 0u);
}

TEST_F(PosiTector6000Test, TheKeepAwakeTimerDoesNotKeepTheLinkAlive) {
    auto gauge = openGauge();
    // A timer callback holding a strong reference would keep the transport alive after the last
    // owner lets go, and the weak pointer would not expire.
    std::weak_ptr<Gauge> weak = gauge;
    gauge.reset();
    drain();
    EXPECT_TRUE(weak.expired());
    advance(30.0);
    EXPECT_EQ(peer->keepAwakeWrites(), 0u);
}

TEST_F(PosiTector6000Test, SetUpNamesTheDeviceAfterTheProbeSerialAndSavesOnce) {
    auto gauge = openGauge();
    auto device = Device::make<PosiTector6000Device>("Tarsel", std::nullopt, gauge);
    auto done = results<void>();
    device->setup(sink(done));
    // There is no drain before this check: the serial was already read during the connect, and the
    // set-up reports before it returns.
    ASSERT_TRUE(done->done());
    EXPECT_TRUE(done->first().has_value());
    EXPECT_EQ(device->name(), "Tarsel (123456)");
    EXPECT_EQ(device->serialNumber, "123456");
    EXPECT_EQ(manager()->savedOptions, 1);
}

TEST_F(PosiTector6000Test, SetUpWithoutSerialLeavesNameAndSucceeds) {
    // One byte is too short for a serial. The set-up then keeps the given name and saves no
    // options, but still reports success.
    auto gauge = openGauge({Data{3}, Data{0}, Data{0x40}});
    auto device = Device::make<PosiTector6000Device>("Tarsel", std::nullopt, gauge);
    auto done = results<void>();
    device->setup(sink(done));
    ASSERT_TRUE(done->done());
    EXPECT_TRUE(done->first().has_value());
    EXPECT_EQ(device->name(), "Tarsel");
    EXPECT_EQ(manager()->savedOptions, 0);
    EXPECT_TRUE(logged("[tovo] [PosiTector] serial = nil"));
}

TEST_F(PosiTector6000Test, ReadingsArePostedOnlyOnceConnected) {
    auto gauge = openGauge();
    // This device is made on the open transport but not connected, so the notification below may
    // fill the buffer without being posted.
    auto device = Device::make<PosiTector6000Device>("Tarsel", std::nullopt, gauge);
    peer->sendReading(single);
    drain();
    EXPECT_TRUE(scans().empty());
    EXPECT_EQ(gauge->receivedData(), single) << "an early reading waits in the buffer";

    auto connected = connectDevice<PosiTector6000Device>(gauge, "Tarsel");
    connected->postOnlyNumbers = true;
    peer->sendReading(single);
    drain();
    // Two readings were sent but one scan is expected: the one that arrived before the connection
    // must not be posted late.
    EXPECT_EQ(scans(), std::vector<std::string>{"3.1"});
    ASSERT_FALSE(manager()->delivered.empty());
    EXPECT_EQ(manager()->delivered.back().first->tagType(), TagType::barcode);
    EXPECT_TRUE(logged("[tovo] [PosiTector] parsed data: 3.1"));
}

TEST_F(PosiTector6000Test, NotificationsTooShortForTheLayoutAreToldOncePerRunWithItsLength) {
    auto gauge = openGauge();
    auto device = connectDevice<PosiTector6000Device>(gauge, "Tarsel");
    device->postOnlyNumbers = true;
    // The runs of 5 and 2 bytes would together reach the 6 bytes of a single reading. No scan may
    // come of them, so a short notification is not joined to the next one.
    for (const Data& bytes : {Data::fromHex("0000484001"), Data{0x01, 0x02}}) {
        peer->sendReading(bytes);
        drain();
    }
    EXPECT_FALSE(logged("dropped")) << "a run is told when a reading ends it";
    // The first reading ends the run and brings out the line with 5 + 2 = 7 bytes. The second
    // shows that the count starts afresh and the line is not repeated.
    for (int reading = 0; reading < 2; ++reading) {
        peer->sendReading(single);
        drain();
    }
    EXPECT_EQ(scans(), (std::vector<std::string>{"3.1", "3.1"}));
    const auto lines = logs();
    EXPECT_EQ(std::ranges::count_if(lines, [](const auto& line) { return line.find("dropped") != line.npos; }), 1);
    EXPECT_TRUE(logged("[tovo] [PosiTector] dropped 7 received bytes that hold no reading"));
}

// A link connected again starts without what its last connection left in
// the buffer, and one line counts it.
TEST_F(PosiTector6000Test, AConnectAgainDropsTheBytesLeftFromBeforeWithTheirCount) {
    auto gauge = openGauge();
    peer->sendReading(single);
    drain();
    ASSERT_EQ(gauge->receivedData(), single);
    auto closed = results<void>();
    gauge->disconnect(sink(closed));
    ASSERT_TRUE(runUntil([&] { return closed->done(); }));
    EXPECT_EQ(gauge->receivedData(), single) << "closing keeps the buffer";

    auto reopened = results<void>();
    // The link itself is opened first; the transport's own connect then reads the probe and
    // switches readings on over it, and that is where the old bytes go.
    gauge->peripheral()->connect(5.0, sink(reopened));
    ASSERT_TRUE(runUntil([&] { return reopened->done(); }));
    ASSERT_TRUE(reopened->first().has_value());
    auto connected = results<void>();
    gauge->connect(sink(connected));
    ASSERT_TRUE(runUntil([&] { return connected->done(); }));
    ASSERT_TRUE(connected->first().has_value());
    EXPECT_TRUE(gauge->receivedData().empty());
    EXPECT_TRUE(logged("[tovo] dropped 6 received bytes that came before the readings were switched on"));
}

TEST_F(PosiTector6000Test, ARunOfShortNotificationsNoReadingEndsIsToldAsTheLinkEnds) {
    auto gauge = openGauge();
    auto device = connectDevice<PosiTector6000Device>(gauge, "Tarsel");
    for (const Data& bytes : {Data::fromHex("0000484001"), Data{0x01, 0x02}}) {
        peer->sendReading(bytes);
        drain();
    }
    EXPECT_FALSE(logged("dropped"));
    // No reading comes to end the run here, so closing the link is the last chance to tell of its
    // 7 bytes.
    disconnectDevice(device);
    EXPECT_TRUE(logged("[tovo] [PosiTector] dropped 7 received bytes that hold no reading"));
}

TEST(PosiTector6000DeviceOptions, TakeOnlyANumberAndNeverTrigger) {
    // Options and the device type need no link, so the device is made without a transport.
    auto device = Device::make<PosiTector6000Device>("Tarsel", std::nullopt, nullptr);
    EXPECT_EQ(device->deviceType(), DeviceType::posiTector6000);
    device->setOptions({{"postOnlyNumbers", platform::Value(true)}});
    EXPECT_TRUE(device->postOnlyNumbers);
    // A value of the wrong type, like a missing key, leaves the option as it was. It has to be
    // true beforehand, or a reset to false would go unnoticed.
    device->setOptions({{"postOnlyNumbers", platform::Value("no")}});
    EXPECT_TRUE(device->postOnlyNumbers);
    device->setOptions({});
    EXPECT_TRUE(device->postOnlyNumbers);
    EXPECT_EQ(device->options().at("postOnlyNumbers").asBool(), true);
    EXPECT_FALSE(device->canTriggerReading(TriggerReadType::barcode));
    EXPECT_FALSE(device->canTriggerReading(TriggerReadType::rfid));
}

}  // namespace
}  // namespace posi_tector_6000_tests
}  // namespace tovo::testing
