/*
 * Drives the Smart Z90 driver over a scripted link, and once over a serial port with a simulated
 * reader behind it. On the scripted link a test names the command it expects and the answer to
 * give, then moves a manual clock so that time-outs and quiet periods pass without real waiting. A
 * command is done on its ACK alone: a NAK or silence ends in a time-out and leaves the mode as it
 * was. An ACK that comes after its command timed out must neither complete the next command nor
 * damage a reading, which is followed through to the test manager's post-scan queue.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Serial/SmartZ90Peer.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Tests/Devices/ScannerDriverTestSupport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tovo {
namespace smart_z90_device_tests {
namespace {

using platform::Data;
using platform::Result;
using platform::Value;
using peers::ScriptedTransport;
namespace dt = platform::testing;
namespace support = testing::scanner_drivers;

// ESC, two characters and CR. The end-to-end test sees this one arrive at the reader as "WC" and
// constantOn as "W7".
const Data setupCheck = Data::fromHex("1B57430D");
const Data constantOn = Data::fromHex("1B57370D");
const Data constantOff = Data::fromHex("1B57380D");

// Members are built in the order written and destroyed in reverse: the manual clock and the
// manager are in place before the device, and the device goes before the link it talks over.
class SmartZ90DeviceTest : public ::testing::Test {
protected:
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<ScriptedTransport> transport = ScriptedTransport::create();
    std::shared_ptr<SmartZ90Device> device = Device::make<SmartZ90Device>("Z90-1", std::nullopt, transport);
};

struct Z90AnswerCase {
    std::string name;
    // The bytes the reader sends back for the set-up check, in one delivery.
    Data answer;
    bool accepted;
    // GoogleTest finds this by argument lookup and prints the case's name in place of its raw
    // bytes.
    friend void PrintTo(const Z90AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class SmartZ90DeviceAnswerTest : public SmartZ90DeviceTest, public ::testing::WithParamInterface<Z90AnswerCase> {};

// An accepted answer completes the set-up without the clock being moved. The cases cover the ACK
// alone, with a line behind it and with a line in front, so its place in the delivery does not
// matter.
TEST_P(SmartZ90DeviceAnswerTest, SetUpNeedsAnAnswerStartingWithAck) {
    transport->expect(setupCheck, {GetParam().answer});
    std::optional<Result<void>> result;
    device->setup([&](Result<void> r) { result = std::move(r); });
    dt::settle();
    if (GetParam().accepted) {
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->has_value());
        return;
    }
    // A NAK is not reported when it arrives. The set-up stays open until the link's time-out has
    // passed and then fails with the same error as silence would.
    EXPECT_FALSE(result.has_value());
    clock.advance(transport->readWriteTimeout());
    dt::settle();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceOperationTimeout));
}

INSTANTIATE_TEST_SUITE_P(Answers, SmartZ90DeviceAnswerTest,
                         ::testing::Values(Z90AnswerCase{"ACK", Data{0x06}, true},
                                           Z90AnswerCase{"ACK followed by a line", Data::fromHex("06410D"), true},
                                           Z90AnswerCase{"NAK", Data{0x15}, false},
                                           // A reading typed before the ACK is a reading, and the
                                           // ACK still answers.
                                           Z90AnswerCase{"a line before ACK", Data::fromHex("410D06"), true}),
                         [](const auto& info) { return dt::caseName(info.param.name); });

// Switching constant read times out and its ACK comes once the next switch
// was asked for: the late ACK is dropped, and the switch, which the reader
// never answers, fails with a time-out instead of passing for done.
TEST_F(SmartZ90DeviceTest, ALateAckOfATimedOutCommandNeverAnswersTheNextCommand) {
    // Collects just the log lines about late answers, so that other logging cannot upset the exact
    // comparison at the end.
    std::vector<std::string> told;
    setLogObserver([&told](std::string_view line) {
        if (line.find("late answer") != std::string_view::npos) {
            told.emplace_back(line);
        }
    });
    // The state is set by hand and the connect sequence skipped, which is why written() below
    // holds the two switches and no set-up check.
    device->setState(ConnectionState::connected);
    // One silent entry for each of the two switches. Both send the same bytes, so nothing in the
    // command itself tells whose ACK comes in later.
    transport->expectSilence(constantOn);
    transport->expectSilence(constantOn);
    std::vector<Result<void>> results;
    const auto done = [&](Result<void> r) { results.push_back(std::move(r)); };
    device->enableConstantMode(true, done);
    dt::settle();
    clock.advance(transport->readWriteTimeout());
    dt::settle();
    ASSERT_EQ(results.size(), 1u);
    device->enableConstantMode(true, done);
    dt::settle();
    clock.advance(0.1);
    // The ACK of the first switch (06) glued to a whole line "A" (41 0D), 0.1 s after the second
    // switch was asked for.
    transport->push(Data::fromHex("06410D"));
    // Small steps, up to 8 s in total, because two waits follow each other: the second switch is
    // first held back until the line is quiet, and its own time-out runs after that.
    for (int step = 0; step < 80 && results.size() < 2; ++step) {
        dt::settle();
        clock.advance(0.1);
    }
    dt::settle();
    setLogObserver(nullptr);
    ASSERT_EQ(results.size(), 2u);
    ASSERT_FALSE(results[1].has_value()) << "the late ACK passed for the switch's answer";
    EXPECT_TRUE(TovoError::is(results[1].error(), TovoErrorCode::deviceOperationTimeout));
    // The mode changes on an ACK, and neither switch got one that counts.
    EXPECT_FALSE(device->isConstantModeEnabled());
    EXPECT_EQ(transport->written(), (std::vector<Data>{constantOn, constantOn}));
    // One byte, not three: the 41 0D behind the ACK is a reading and is delivered as "A".
    EXPECT_EQ(told, std::vector<std::string>{"[tovo] late answer dropped: 1 bytes"});
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), std::vector<std::string>{"A"})
        << "the reading that came with the late ACK is posted";
}

// After a switch timed out its ACK may still come, with no command out or
// with the next one held back until the line is quiet, glued to readings
// before or behind it. Between lines it is dropped as a late answer; a
// control byte inside a line is the reading's own.
struct Z90LateAckCase {
    std::string name;
    // Pushed one at a time with the queue settled in between, so a line split over two entries
    // reaches the driver as two separate deliveries.
    std::vector<Data> arrivals;
    // A second switch is asked for as the bytes come: it waits for quiet.
    bool nextCommand;
    std::vector<std::string> scans;
    // The byte count the log line must name; 0 means that no such line may appear.
    size_t dropped;
    friend void PrintTo(const Z90LateAckCase& c, std::ostream* os) { *os << c.name; }
};

class SmartZ90DeviceLateAckTest : public SmartZ90DeviceTest, public ::testing::WithParamInterface<Z90LateAckCase> {};

// The first switch is left to time out, then the case's bytes come in, with or without a second
// switch waiting. Scans, log lines and results are compared afterwards.
TEST_P(SmartZ90DeviceLateAckTest, ALateAckBetweenLinesIsDroppedAndNoByteOfALine) {
    const auto& param = GetParam();
    std::vector<std::string> told;
    setLogObserver([&told](std::string_view line) {
        if (line.find("late answer") != std::string_view::npos) {
            told.emplace_back(line);
        }
    });
    device->setState(ConnectionState::connected);
    transport->expectSilence(constantOn);
    std::vector<Result<void>> results;
    const auto done = [&](Result<void> r) { results.push_back(std::move(r)); };
    device->enableConstantMode(true, done);
    dt::settle();
    clock.advance(transport->readWriteTimeout());
    dt::settle();
    ASSERT_EQ(results.size(), 1u);
    // How many completions are due: the timed-out switch, plus the second one where the case asks
    // for it.
    size_t asked = 1;
    if (param.nextCommand) {
        // This ACK is the script's answer to the second write, so it comes after the switch has
        // been sent and is separate from the late one among the arrivals.
        transport->expect(constantOn, {Data{0x06}});
        device->enableConstantMode(true, done);
        ++asked;
        dt::settle();
    }
    for (const auto& arrival : param.arrivals) {
        transport->push(arrival);
        dt::settle();
    }
    // Without a second switch the one result is already there and the loop does not run. With one,
    // the clock moves until the line has been quiet long enough for the switch to go out and be
    // answered.
    for (int step = 0; step < 80 && results.size() < asked; ++step) {
        clock.advance(0.1);
        dt::settle();
    }
    // The post-scan queue's turn.
    clock.advance(0.1);
    dt::settle();
    setLogObserver(nullptr);
    ASSERT_EQ(results.size(), asked);
    if (param.nextCommand) {
        EXPECT_TRUE(results[1].has_value()) << "the switch asked after the quiet takes its own ACK";
        EXPECT_EQ(transport->written(), (std::vector<Data>{constantOn, constantOn}));
    }
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), param.scans);
    // Built as count and value: dropped = 1 gives one line ending in "1 bytes", dropped = 0 gives
    // an empty list.
    const std::vector<std::string> expected(
        param.dropped > 0 ? 1 : 0, "[tovo] late answer dropped: " + std::to_string(param.dropped) + " bytes");
    EXPECT_EQ(told, expected);
}

// In "0815\r\x06" "4711\r" the ACK follows a finished line and is dropped, leaving two clean
// readings. When "47" has arrived without its CR, the 06 that comes next is inside an open line
// and stays in the reading. A CR LF ending counts as finished too. The literals are split after
// \x06 because a hex escape would otherwise take the digits behind it as its own.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, SmartZ90DeviceLateAckTest,
    ::testing::Values(
        Z90LateAckCase{"alone before a reading", {Data{0x06}, Data::fromString("4711\r")}, false, {"4711"}, 1},
        Z90LateAckCase{"glued between readings", {Data::fromString("0815\r\x06" "4711\r")}, false,
                       {"0815", "4711"}, 1},
        Z90LateAckCase{"after a CR LF line", {Data::fromString("0815\r\n"), Data::fromString("\x06" "4711\r\n")},
                       false, {"0815", "4711"}, 1},
        Z90LateAckCase{"while the next switch waits", {Data::fromString("0815\r\x06" "4711\r")}, true,
                       {"0815", "4711"}, 1},
        Z90LateAckCase{"inside a line", {Data::fromString("47"), Data::fromString("\x06" "11\r")}, false,
                       {"47\x06" "11"}, 0},
        Z90LateAckCase{"inside a line while the next switch waits",
                       {Data::fromString("47"), Data::fromString("\x06" "11\r")}, true, {"47\x06" "11"}, 0}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// The script holds a single constantOn. The second call finds the mode already on and completes
// inside the call itself, before the queue gets another turn.
TEST_F(SmartZ90DeviceTest, ConstantModeIsSentOnlyWhenItChanges) {
    device->setState(ConnectionState::connected);
    transport->expect(constantOn, {Data{0x06}});
    std::vector<Result<void>> results;
    device->enableConstantMode(true, [&](Result<void> r) { results.push_back(std::move(r)); });
    dt::settle();
    device->enableConstantMode(true, [&](Result<void> r) { results.push_back(std::move(r)); });
    EXPECT_EQ(results.size(), 2u) << "the second completes at once";
    dt::settle();
    EXPECT_EQ(transport->written(), std::vector<Data>{constantOn});
    EXPECT_TRUE(device->isConstantModeEnabled());
    for (const auto& result : results) {
        EXPECT_TRUE(result.has_value());
    }
}

// The options are applied with constant read at its default, which is on, so a switch is sent. The
// NAK (15) leaves it to time out, and since saving comes after the ACK, nothing is saved.
TEST_F(SmartZ90DeviceTest, ARefusedSwitchKeepsTheModeAndTheSavedOptions) {
    device->setState(ConnectionState::connected);
    transport->expect(constantOn, {Data{0x15}});
    std::optional<Result<void>> result;
    device->applyUserOptions([&](Result<void> r) { result = std::move(r); });
    dt::settle();
    clock.advance(3.0);
    dt::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceOperationTimeout));
    EXPECT_FALSE(device->isConstantModeEnabled());
    EXPECT_EQ(managerScope.manager->savedOptions, 0);
}

// Goes through three values: the text "no" is ignored and the default true stays, false matches
// the reader's present mode and sends nothing, and true sends the switch. The two applies that
// succeed account for the two saves, the first of them without any command.
TEST_F(SmartZ90DeviceTest, ApplyingOptionsSwitchesConstantReadAndSavesAfterTheAck) {
    device->setOptions({{"constantReadMode", Value("no")}});
    EXPECT_TRUE(device->constantReadMode) << "only a number is taken";
    device->setOptions({{"constantReadMode", Value(false)}});
    device->setState(ConnectionState::connected);
    std::optional<Result<void>> result;
    device->applyUserOptions([&](Result<void> r) { result = std::move(r); });
    EXPECT_FALSE(result.has_value()) << "completes on a later turn of the main queue";
    dt::settle();
    ASSERT_TRUE(result.has_value()) << "already off: nothing to send";
    EXPECT_TRUE(transport->written().empty());
    device->setOptions({{"constantReadMode", Value(true)}});
    transport->expect(constantOn, {Data{0x06}});
    // Cleared so that the checks below see the second completion and not the one left from the
    // first.
    result.reset();
    device->applyUserOptions([&](Result<void> r) { result = std::move(r); });
    dt::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_TRUE(device->isConstantModeEnabled());
    EXPECT_EQ(managerScope.manager->savedOptions, 2);
    EXPECT_EQ(device->options().at("constantReadMode"), Value(true));
}

// Both refusals are reported inside the call, so no queue turn is needed before checking. The
// first device has a link but is not connected; the second has no link at all.
TEST_F(SmartZ90DeviceTest, WhileDisconnectedOrWithoutALinkNothingIsSent) {
    std::optional<Result<void>> result;
    device->enableConstantMode(true, [&](Result<void> r) { result = std::move(r); });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceNotConnected));
    auto unlinked = Device::make<SmartZ90Device>("Z90-2", std::nullopt, nullptr);
    result.reset();
    unlinked->setup([&](Result<void> r) { result = std::move(r); });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceNotConnected));
    device->setState(ConnectionState::connected);
    EXPECT_FALSE(device->canTriggerReading(TriggerReadType::barcode));
    // Asking for a reading the device cannot trigger must be harmless even while connected: it
    // writes nothing.
    device->triggerReading(TriggerReadType::barcode);
    dt::settle();
    EXPECT_TRUE(transport->written().empty());
    EXPECT_EQ(device->deviceType(), DeviceType::karvoSmartZ90);
}

// The link is opened before the device connects, and the connection itself sends both commands:
// the set-up check, then the switch to constant read, which the test never asks for.
TEST(SmartZ90DeviceEndToEnd, AReaderOnASerialPortConnectsSwitchesConstantReadAndDeliversLines) {
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    peers::SmartZ90Peer peer;
    auto link = SerialPortTransport::create(peer.slavePath());
    ASSERT_NE(link, nullptr);
    auto device = Device::make<SmartZ90Device>(peer.slavePath(), std::nullopt, link);
    const auto connected = support::openAndConnect(link, device, clock);
    ASSERT_TRUE(connected.has_value()) << connected.error().description();
    EXPECT_EQ(peer.commands(), (std::vector<std::string>{"WC", "W7"}));
    EXPECT_TRUE(device->isConstantModeEnabled());

    peer.typeLine("Z90-READ");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->currentTag != nullptr; }));
    // The tag is set before the scan is posted; the post-scan queue needs this step of the clock
    // to deliver it.
    clock.advance(0.1);
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), std::vector<std::string>{"Z90-READ"});

    peer.refuse = true;
    std::optional<Result<void>> switched;
    device->enableConstantMode(false, [&](Result<void> r) { switched = std::move(r); });
    // The clock is moved only after the reader has the third command, so what times out is the
    // missing ACK and not a command still on its way.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return peer.commands().size() == 3; }));
    dt::settle();
    clock.advance(3.0);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return switched.has_value(); }));
    EXPECT_TRUE(TovoError::is(switched->error(), TovoErrorCode::deviceOperationTimeout));
    // The refused switch was to turn constant read off, so the mode stays on.
    EXPECT_TRUE(device->isConstantModeEnabled());

    support::closeLink(link);
}

}  // namespace
}  // namespace smart_z90_device_tests
}  // namespace tovo
