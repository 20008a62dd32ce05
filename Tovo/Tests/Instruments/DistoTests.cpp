#include "Tovo/Peers/Ble/DistoPeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/DistoDevice.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/DistoTransport.hpp"
#include "Tovo/Tests/Instruments/InstrumentFixture.hpp"

#include <cmath>
#include <functional>
#include <limits>

namespace tovo::testing {
namespace disto_tests {
namespace {

using platform::Data;
using peers::DistoPeer;
using Unit = DistoDevice::Unit;
using RoundDown = DistoDevice::RoundDown;

class DistoTest : public InstrumentFixture {
protected:
    // The peer must exist first, because the transport is opened on its device, and the driver
    // connects only after the transport is open. Passing false leaves out the command
    // characteristic; the manager's applyDefaults must then be off, or the connection itself
    // fails.
    std::shared_ptr<DistoDevice> connectMeter(bool withCommandCharacteristic = true) {
        peer = std::make_unique<DistoPeer>(world, "DISTO 123456", withCommandCharacteristic);
        auto result = std::make_shared<std::optional<platform::Result<void>>>();
        transport = open<DistoTransport>(*peer->device(), result);
        EXPECT_TRUE(result->has_value() && result->value().has_value());
        return connectDevice<DistoDevice>(transport, "DISTO 123456");
    }

    // Held by the fixture so that the simulated meter outlives connectMeter() and can notify and
    // record commands during the test.
    std::unique_ptr<DistoPeer> peer;
    std::shared_ptr<DistoTransport> transport;
};

// A distance in meters as the meter sends it, the driver settings in force, and the exact text to
// be posted.
struct DistanceCase {
    const char* name;
    float meters;
    Unit unit;
    RoundDown rounding;
    bool displayUnits;
    std::string expected;
    friend void PrintTo(const DistanceCase& row, std::ostream* os) { *os << row.name; }
};

class DistoDistance : public DistoTest, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P(DistoDistance, IsConvertedRoundedDownAndPostedAsAMeasure) {
    const auto& row = GetParam();
    auto meter = connectMeter();
    // The settings go in before the peer notifies, because the posted text is built from them.
    meter->unitFormat = row.unit;
    meter->roundDownRange = row.rounding;
    meter->displayUnits = row.displayUnits;
    peer->notifyDistance(row.meters);
    drain();
    EXPECT_EQ(scans(), std::vector<std::string>{row.expected});
    // Stops here if nothing was delivered, since the next lines index the first entry.
    ASSERT_EQ(manager()->delivered.size(), 1u);
    EXPECT_EQ(manager()->delivered[0].first->tagType(), TagType::measure);
    EXPECT_EQ(manager()->delivered[0].first->dataLabel(), ScanDataType::measure);
}

// Rounding goes to the next lower step: 1.234 lies between 9/8 and 10/8, so eighths give 1.125,
// while quarters give 1.0 because 1.25 is too much. Half a meter is 19.685 inches, which gives
// 19.625. Negative values are cut toward zero, so -1.234 becomes -1.125 and not -1.25. The long
// last value is what the nearest float to 1.0e20 really holds, written without an exponent.
INSTANTIATE_TEST_SUITE_P(
    Table, DistoDistance,
    ::testing::Values(DistanceCase{"oneMeterInFeet", 1.0f, Unit::feet, RoundDown::none, false, "3.28084"},
                      DistanceCase{"oneMeterInFeetWithUnits", 1.0f, Unit::feet, RoundDown::none, true, "3.28084 ft"},
                      DistanceCase{"metersToHalves", 1.234f, Unit::meters, RoundDown::half, false, "1.0"},
                      DistanceCase{"metersToQuarters", 1.234f, Unit::meters, RoundDown::quarter, false, "1.0"},
                      DistanceCase{"metersToEighths", 1.234f, Unit::meters, RoundDown::eighth, false, "1.125"},
                      DistanceCase{"metersUnrounded", 1.234f, Unit::meters, RoundDown::none, false, "1.234"},
                      DistanceCase{"halfMeterInInchEighths", 0.5f, Unit::inch, RoundDown::eighth, false, "19.625"},
                      DistanceCase{"negativeMovesTowardZero", -1.234f, Unit::meters, RoundDown::eighth, false,
                                   "-1.125"},
                      DistanceCase{"largeStaysFixedNotation", 1.0e20f, Unit::meters, RoundDown::none, true,
                                   "100000002004087734272.0 m"}),
    [](const auto& info) { return std::string(info.param.name); });

// A notification without bytes is not rejected: it counts as 0 and is posted, in feet because the
// unit was left at its default.
TEST_F(DistoTest, AnEmptyDistanceIsZero) {
    auto meter = connectMeter();
    meter->displayUnits = true;
    peer->notifyDistanceBytes(Data{});
    drain();
    EXPECT_EQ(scans(), std::vector<std::string>{"0.0 ft"});
}

TEST_F(DistoTest, ADistanceThatIsNoNumberOrTooLargeToRoundIsLoggedNotPosted) {
    auto meter = connectMeter();
    peer->notifyDistance(std::numeric_limits<float>::quiet_NaN());
    peer->notifyDistance(std::numeric_limits<float>::infinity());
    meter->roundDownRange = RoundDown::eighth;
    meter->unitFormat = Unit::meters;
    // Finite, but too large to round to eighths. The limit belongs to the rounding, as the table
    // above posts 1.0e20 with rounding off. The log shows the float nearest to 1.0e18, hence
    // 999999984306749440.0.
    peer->notifyDistance(1.0e18f);
    drain();
    EXPECT_TRUE(scans().empty());
    EXPECT_TRUE(logged("[tovo] [disto] Distance cannot be posted: nan"));
    EXPECT_TRUE(logged("[tovo] [disto] Distance cannot be posted: 999999984306749440.0"));
    EXPECT_EQ(DistoDevice::round(RoundDown::eighth, -1.0e18f), std::nullopt);
    // Still within the limit and returned unchanged: floats of this size are whole numbers far
    // apart, so each is already a multiple of an eighth.
    EXPECT_EQ(DistoDevice::round(RoundDown::eighth, 1.0e16f), 1.0e16f);
}

// With constant mode off, a trigger sends o for the laser and then g to measure. With it on, only
// g follows, so the string grows from "og" to "ogtg", where t is the switch to constant mode. A
// barcode trigger sends nothing.
TEST_F(DistoTest, TriggeringSendsLaserOnOnlyWhileConstantModeIsOff) {
    auto meter = connectMeter();
    meter->triggerReading(TriggerReadType::barcode);
    drain();
    EXPECT_EQ(peer->commands(), "");
    meter->triggerReading(TriggerReadType::rfid);
    ASSERT_TRUE(runUntil([&] { return peer->commands() == "og"; }));
    EXPECT_EQ(scans(), std::vector<std::string>{"3.28084"}) << "the meter measured on g";

    auto on = results<void>();
    meter->enableConstantMode(true, sink(on));
    ASSERT_TRUE(on->done()) << "answers before it returns";
    meter->triggerReading(TriggerReadType::rfid);
    ASSERT_TRUE(runUntil([&] { return peer->commands() == "ogtg"; }));
}

TEST_F(DistoTest, ConstantModeIsSwitchedOnceAndFollowsTheCommands) {
    auto meter = connectMeter();
    auto first = results<void>();
    auto second = results<void>();
    meter->enableConstantMode(true, sink(first));
    // The mode is already on, so this call succeeds without sending t again. The string "ts" below
    // proves it: one t for both calls, then s for switching off.
    meter->enableConstantMode(true, sink(second));
    ASSERT_TRUE(first->done() && second->done());
    EXPECT_TRUE(first->first().has_value());
    EXPECT_TRUE(second->first().has_value());
    EXPECT_TRUE(meter->isConstantModeEnabled());
    auto off = results<void>();
    meter->enableConstantMode(false, sink(off));
    ASSERT_TRUE(runUntil([&] { return peer->commands() == "ts"; }));
    EXPECT_FALSE(meter->isConstantModeEnabled());
    EXPECT_FALSE(peer->isMeasuringConstantly());
}

// Walks through the checks in the order the driver makes them: a connected device, a transport of
// the right type, then the command characteristic. Each failure is answered before the call
// returns.
TEST_F(DistoTest, CommandsNeedAConnectedMeterWithItsCommandCharacteristic) {
    auto loose = Device::make<DistoDevice>("DISTO", std::nullopt, nullptr);
    auto result = results<void>();
    loose->enableConstantMode(true, sink(result));
    ASSERT_TRUE(result->done());
    EXPECT_TRUE(TovoError::is(result->first().error(), TovoErrorCode::deviceNotConnected));

    auto foreign = Device::make<DistoDevice>("DISTO", std::nullopt, peers::ScriptedTransport::create());
    // Set by hand to get past the connection check, so that the wrong transport type is what
    // fails.
    foreign->setState(ConnectionState::connected);
    auto wrongLink = results<void>();
    foreign->enableConstantMode(true, sink(wrongLink));
    ASSERT_TRUE(wrongLink->done());
    EXPECT_EQ(wrongLink->first().error().localizedDescription(), "DistoTransport is needed instead Optional<Transport>");

    // Applying the options would fail the connect for the same reason.
    manager()->applyDefaults = false;
    auto meter = connectMeter(false);
    auto missing = results<void>();
    meter->enableConstantMode(true, sink(missing));
    ASSERT_TRUE(missing->done());
    EXPECT_TRUE(TovoError::is(missing->first().error(), TovoErrorCode::characteristicNotInitialized));
    EXPECT_TRUE(missing->first().error().localizedDescription().starts_with(
        "Required send characteristic '3AB10109-F831-4395-B29D-570977D5BF94'"));
    // A trigger has no completion to report the missing characteristic to, so the test only makes
    // sure that it leaves constant mode off.
    meter->triggerReading(TriggerReadType::rfid);
    drain();
    EXPECT_FALSE(meter->isConstantModeEnabled());
}

TEST_F(DistoTest, UnitCodeAndModelAreOnlyLogged) {
    connectMeter();
    peer->notifyDisplayUnit(2);
    peer->notifyModel("DISTO D2");
    drain();
    EXPECT_TRUE(logged("[tovo] [disto] distanceDisplayUnit: 2"));
    EXPECT_TRUE(logged("[tovo] [disto] Model = DISTO D2"));
    // The raw bytes are logged as well: 2 arrives as two bytes, low byte first, hence "0200".
    EXPECT_TRUE(logged("[tovo] [disto] Data: \"0200\" from distanceDisplayUnit"));
    EXPECT_TRUE(scans().empty());
}

// Nothing the meter sends comes through the receive buffer: bytes there when
// a distance or the model arrives are dropped, and one line counts them.
struct ArrivalCase {
    const char* name;
    // A function, so that one test body can send a distance, an invalid distance or a model name.
    std::function<void(DistoPeer&)> notify;
    std::string line;
    friend void PrintTo(const ArrivalCase& row, std::ostream* os) { *os << row.name; }
};

class DistoArrival : public DistoTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(DistoArrival, DropsWhatTheReceiveBufferHoldsWithItsCount) {
    const auto& row = GetParam();
    connectMeter();
    // Puts bytes straight into the transport, past the peer. These three are the 3 in the expected
    // log lines.
    transport->didReceive(Data::fromString("abc"));
    drain();
    ASSERT_EQ(transport->receivedData(), Data::fromString("abc")) << "no end byte: the bytes wait";
    row.notify(*peer);
    drain();
    EXPECT_TRUE(transport->receivedData().empty());
    EXPECT_TRUE(logged(row.line)) << row.line;
}

// The second row matters because that distance is never posted: the buffer is emptied on arrival,
// not on a successful post.
INSTANTIATE_TEST_SUITE_P(
    Table, DistoArrival,
    ::testing::Values(
        ArrivalCase{"postedDistance", [](DistoPeer& meter) { meter.notifyDistance(1.0f); },
                    "[tovo] dropped 3 received bytes as a distance arrived"},
        ArrivalCase{"distanceThatIsNoNumber",
                    [](DistoPeer& meter) { meter.notifyDistance(std::numeric_limits<float>::quiet_NaN()); },
                    "[tovo] dropped 3 received bytes as a distance arrived"},
        ArrivalCase{"model", [](DistoPeer& meter) { meter.notifyModel("DISTO D2"); },
                    "[tovo] dropped 3 received bytes as the model arrived"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DistoTest, ApplyingOptionsPushesConstantModeAndSaves) {
    auto meter = connectMeter();
    // Taken after connecting and compared by difference, so saves made while connecting do not
    // count.
    const int savedBefore = manager()->savedOptions;
    meter->constantReadMode = true;
    auto applied = results<void>();
    meter->applyUserOptions(sink(applied));
    // Unlike enableConstantMode, which answers before it returns, this completion comes later, so
    // callers must not rely on an immediate answer.
    EXPECT_FALSE(applied->done()) << "answers on the main queue";
    ASSERT_TRUE(runUntil([&] { return applied->done(); }));
    EXPECT_TRUE(applied->first().has_value());
    EXPECT_TRUE(meter->isConstantModeEnabled());
    ASSERT_TRUE(runUntil([&] { return peer->commands() == "t"; }));
    EXPECT_EQ(manager()->savedOptions, savedBefore + 1);
}

TEST(DistoDeviceOptions, OutOfRangeValuesFallBack) {
    auto meter = Device::make<DistoDevice>("DISTO", std::nullopt, nullptr);
    EXPECT_EQ(meter->deviceType(), DeviceType::leicaDisto);
    meter->setOptions({{"unitFormat", platform::Value(2)}, {"roundDownRange", platform::Value(3)},
                       {"displayUnits", platform::Value(true)}});
    EXPECT_EQ(meter->unitFormat, Unit::meters);
    EXPECT_EQ(meter->roundDownRange, RoundDown::eighth);
    // Both codes are one or more past the known values, so the unit becomes feet and the rounding
    // none. displayUnits is not in this map and keeps the true set before.
    meter->setOptions({{"unitFormat", platform::Value(7)}, {"roundDownRange", platform::Value(4)}});
    EXPECT_EQ(meter->unitFormat, Unit::feet);
    EXPECT_EQ(meter->roundDownRange, RoundDown::none);
    EXPECT_TRUE(meter->displayUnits);
    // A string is not read as a number: the unit stays feet.
    meter->setOptions({{"unitFormat", platform::Value("1")}});
    EXPECT_EQ(meter->unitFormat, Unit::feet);
    EXPECT_EQ(meter->options().at("roundDownRange").asInt(), 0);
    EXPECT_TRUE(meter->canTriggerReading(TriggerReadType::rfid));
    EXPECT_FALSE(meter->canTriggerReading(TriggerReadType::barcode));
    EXPECT_EQ(DistoDevice::description(RoundDown::none), "No");
    EXPECT_EQ(DistoDevice::stringFormat(RoundDown::quarter), "%.4f");
    EXPECT_EQ(DistoDevice::fromMetric(Unit::inch, 1.0f), 39.37f);
}

}  // namespace
}  // namespace disto_tests
}  // namespace tovo::testing
