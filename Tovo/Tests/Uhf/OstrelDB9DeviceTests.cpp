/*
 * Drives the OstrelDB9 driver without hardware, in its two modes: plain serial text ended by a
 * carriage return, and framed traffic with an attached X7713 module. Most tests push bytes into a
 * scripted transport or queue replies to expected writes, move a manual clock, let queued work
 * settle, and then look at three results: the texts posted to the manager, the bytes left in the
 * receive buffer, and the log. Much of it pins how answers, unasked tag reports and late answers
 * share one byte stream. The closing tests run the driver against module peers over a
 * pseudo-terminal and Bluetooth LE.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Serial/X7713PtyPeer.hpp"
#include "Tovo/Peers/X7713/X7713BlePeer.hpp"
#include "Tovo/Peers/X7713/X7713ModulePeer.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/Devices/OstrelDB9Device.hpp"
#include "Tovo/Sources/Devices/ScannerDrivers.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/DeviceList/BleDiscoveryFixture.hpp"
#include "Tovo/Tests/Devices/ScannerDriverTestSupport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace tovo {
namespace ostrel_db9_device_tests {
namespace {

using platform::Data;
using platform::Result;
using platform::Value;
using peers::ScriptedTransport;
using peers::X7713ModulePeer;
namespace dt = platform::testing;
namespace support = testing::scanner_drivers;

// A command frame is a length byte that counts the bytes after it, an address, a command code, any
// parameters and a two-byte CRC. Here 04 counts the four bytes 00 01 DB 4B, and 01 is the
// inventory code; the next constant has the same shape with code 21. Tests compare whole writes
// with these constants.
const Data db9Inventory = Data::fromHex("040001DB4B");
const Data db9ReaderInfo = Data::fromHex("040021D96A");

// Base of the single-case and the parameterised tests alike. The device starts in plain serial
// mode and disconnected, so a test picks its mode and state before it pushes bytes. Timers move
// only when the test advances the clock, and each advance is normally followed by a settle so that
// the work it released has run before anything is checked.
class OstrelDB9DeviceTest : public ::testing::Test {
protected:
    OstrelDB9DeviceTest() {
        // The observer is set in the body, when all members including the line buffer exist; what
        // was logged while they were being built is not recorded.
        setLogObserver([this](std::string_view line) { lines.emplace_back(line); });
    }
    // The observer holds a pointer to this fixture. It has to go before the members do: the line
    // buffer is declared last and so destroyed first, and anything logged while the device or
    // transport is torn down would otherwise be appended to a dead vector.
    ~OstrelDB9DeviceTest() override { setLogObserver(nullptr); }

    // Sets the states directly instead of running a real connect, so no power check or inventory
    // has been written when it returns. Tests that count all writes rely on starting from zero.
    void connectX7713() {
        device->setAttachedDevice(OstrelDB9Device::AttachedDeviceType::x7713);
        device->setState(ConnectionState::connected);
        transport->setState(ConnectionState::connected);
    }
    // Makes the simulated module answer every write. Tests that don't call this give the replies
    // by hand, through expect, expectSilence or push.
    void answerWithModule() {
        transport->setResponder([this](const Data& written) { return module.hear(written); });
    }
    // Reading the texts moves the clock by a tenth of a second, and that counts toward any running
    // timer. In a loop test it uses up half of the 0.2 s pause between two inventories, so put the
    // call where that does no harm.
    std::vector<std::string> deliveredTexts() {
        clock.advance(0.1);
        return support::deliveredTexts(*managerScope.manager);
    }
    // Counts writes that equal the given bytes as a whole; a command sent together with other
    // bytes in one write would not be counted.
    size_t countWritten(const Data& bytes) const {
        const auto all = transport->written();
        return static_cast<size_t>(std::count(all.begin(), all.end(), bytes));
    }
    // Matches a complete line, prefix included. Tests that know only a part of the line search the
    // buffer themselves.
    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<ScriptedTransport> transport = ScriptedTransport::create();
    // Built from the transport, which therefore has to be declared above it: members are
    // initialised in the order of declaration.
    std::shared_ptr<OstrelDB9Device> device = Device::make<OstrelDB9Device>("DB9-1", std::nullopt, transport);
    // Two tags, so one answered inventory is worth two posted texts, in this order.
    X7713ModulePeer module{{"E2001122", "E2003344"}, 30};
    std::vector<std::string> lines;
};

struct DB9PowerCase {
    std::string name;
    int64_t written;
    int64_t stored;
    // GoogleTest finds this overload by argument-dependent lookup and prints the case's name when
    // a test fails, where it would otherwise print a dump of the struct's bytes. The other case
    // types do the same.
    friend void PrintTo(const DB9PowerCase& c, std::ostream* os) { *os << c.name; }
};

class OstrelDB9DevicePowerTest : public OstrelDB9DeviceTest, public ::testing::WithParamInterface<DB9PowerCase> {};

// The power goes in through the options, as a saved setting would, and is read back from the
// device. Values outside 1 to 30 move to the nearest end: 0 and -5 become 1, while 31 and 255
// become 30. They are not rejected, and the old value is not kept.
TEST_P(OstrelDB9DevicePowerTest, PowerIsKeptInTheModulesRange) {
    device->setAttachedDevice(OstrelDB9Device::AttachedDeviceType::x7713);
    device->setOptions({{"outputPower", Value(GetParam().written)}});
    EXPECT_EQ(device->outputPower(), GetParam().stored);
}

// The readable names contain spaces, which GoogleTest does not accept in the name of a
// parameterised test, so each one goes through caseName first.
INSTANTIATE_TEST_SUITE_P(Powers, OstrelDB9DevicePowerTest,
                         ::testing::Values(DB9PowerCase{"0 stores 1", 0, 1}, DB9PowerCase{"minus 5 stores 1", -5, 1},
                                           DB9PowerCase{"20 stays", 20, 20}, DB9PowerCase{"31 stores 30", 31, 30},
                                           DB9PowerCase{"255 stores 30", 255, 30}),
                         [](const auto& info) { return dt::caseName(info.param.name); });

TEST_F(OstrelDB9DeviceTest, TheOptionsFollowTheAttachedDevice) {
    // With nothing attached, type 0, the device lists the hex option and no power. With the module
    // attached it is the other way round.
    auto options = device->options();
    EXPECT_EQ(options.at("attachedDevice"), Value(int64_t{0}));
    EXPECT_TRUE(options.contains("postAsHex"));
    EXPECT_FALSE(options.contains("outputPower"));
    // One call attaches the module and sets its power. The 12 has to be kept although the power
    // option was not listed before this call.
    device->setOptions({{"attachedDevice", Value(int64_t{1})}, {"outputPower", Value(int64_t{12})}});
    device->setOptions({{"attachedDevice", Value(int64_t{2})}});
    EXPECT_EQ(device->attachedDevice(), OstrelDB9Device::AttachedDeviceType::x7713) << "2 is ignored";
    options = device->options();
    EXPECT_EQ(options.at("outputPower"), Value(int64_t{12}));
    EXPECT_FALSE(options.contains("postAsHex"));
    EXPECT_EQ(OstrelDB9Device::description(device->attachedDevice()), "karvo®-X7713");
    EXPECT_EQ(device->deviceType(), DeviceType::ostrelDB9);
}

// A reading ends at a carriage return, which is not part of the posted text. The last field is
// what must stay in the receive buffer: from "ABC\rDEF" the text ABC is posted and DEF waits for
// its own terminator.
struct DB9DefaultCase {
    std::string name;
    Data bytes;
    bool postAsHex;
    std::vector<std::string> texts;
    Data rest;
    friend void PrintTo(const DB9DefaultCase& c, std::ostream* os) { *os << c.name; }
};

class OstrelDB9DeviceDefaultTest : public OstrelDB9DeviceTest, public ::testing::WithParamInterface<DB9DefaultCase> {};

TEST_P(OstrelDB9DeviceDefaultTest, PlainSerialReadingsArePostedAsTextOrHex) {
    device->postAsHex = GetParam().postAsHex;
    // Only the state is set here, not the attached device, so the driver stays in its plain serial
    // mode.
    device->setState(ConnectionState::connected);
    transport->push(GetParam().bytes);
    dt::settle();
    EXPECT_EQ(deliveredTexts(), GetParam().texts);
    EXPECT_EQ(transport->receivedData(), GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, OstrelDB9DeviceDefaultTest,
    ::testing::Values(
        DB9DefaultCase{"ABC CR DEF gives ABC", Data::fromString("ABC\rDEF"), false, {"ABC"}, Data::fromString("DEF")},
        DB9DefaultCase{"as hex ABC gives 414243", Data::fromString("ABC\rDEF"), true, {"414243"},
                       Data::fromString("DEF")},
        DB9DefaultCase{"FF gives the replacement character", Data{0x41, 0xFF, 0x0D}, false, {"A\xEF\xBF\xBD"}, {}},
        DB9DefaultCase{"FF as hex gives 00", Data{0x41, 0xFF, 0x0D}, true, {"4100"}, {}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

TEST_F(OstrelDB9DeviceTest, IgnoringReceivedDataLeavesTheBytesInTheBuffer) {
    device->setState(ConnectionState::connected);
    // The pushed line is complete, carriage return included, so a driver that did read would have
    // posted it. Both checks are needed: no tag was made, and no byte was taken.
    device->ignoreReceivedData = true;
    transport->push(Data::fromString("ABC\r"));
    dt::settle();
    EXPECT_EQ(device->currentTag, nullptr);
    EXPECT_EQ(transport->receivedData(), Data::fromString("ABC\r"));
}

TEST_F(OstrelDB9DeviceTest, TheModulesOwnReportsArePostedEmptyOnesAndBrokenBytesAreNot) {
    connectX7713();
    // Four things in one read: a report without a tag, a report with one, an answer to a command
    // nobody sent, and the first two bytes of a frame. Only the second gives a text. The first
    // three are consumed, while the two bytes stay because 0B announces eleven bytes after it and
    // just one has come.
    transport->push(X7713ModulePeer::reply(0xEE, 0x00, {}) + X7713ModulePeer::report("E2001122") +
                    X7713ModulePeer::reply(0x21, 0x00, Data{1}) + Data{0x0B, 0x00});
    dt::settle();
    EXPECT_EQ(deliveredTexts(), std::vector<std::string>{"E2001122"});
    EXPECT_EQ(transport->receivedData(), (Data{0x0B, 0x00})) << "half a frame waits";
    // The half frame's length byte claims the bytes of a frame with a
    // broken CRC and of a good report: only the broken bytes go.
    transport->push(Data::fromHex("0000010203") + Data::fromHex("050001000000") + X7713ModulePeer::report("E2003344"));
    dt::settle();
    // The bytes 05 00 01 00 00 00 have a fitting length and the inventory code, and only the CRC
    // tells them from an inventory answer. A reader that trusted a length byte before the CRC was
    // checked would skip too far and could lose the report behind them.
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"E2001122", "E2003344"}));
    EXPECT_TRUE(transport->receivedData().empty());
}

TEST_F(OstrelDB9DeviceTest, JunkThatLooksLikeALongFrameDoesNotHoldTheReportAfterIt) {
    connectX7713();
    // 0x78 claims 120 bytes that never come; the report arrives in pieces.
    transport->push(Data::fromHex("7801020304"));
    dt::settle();
    const Data report = X7713ModulePeer::report("E2001122");
    // The report is ten bytes long: length, address, code, status, four tag bytes and the CRC. It
    // therefore arrives as 4, 4 and 2 bytes, and the driver has to look again after each piece.
    for (size_t at = 0; at < report.size(); at += 4) {
        transport->push(report.subdata(static_cast<int64_t>(at), static_cast<int64_t>(std::min<size_t>(4, report.size() - at))));
        dt::settle();
    }
    EXPECT_EQ(deliveredTexts(), std::vector<std::string>{"E2001122"});
    EXPECT_TRUE(transport->receivedData().empty());
    // The five bytes are 78 01 02 03 04. They are counted as one run, and the report is not part
    // of the count.
    EXPECT_TRUE(logged("[tovo] [X7713] dropped 5 bytes that begin no frame")) << ::testing::PrintToString(lines);
}

// The wanted power is 20 in each case. The reader info carries the module's present power, 14 hex
// for 20 or 1E hex for 30, and the case says whether a set-power command must follow and which
// line tells the outcome.
struct DB9PowerCheckCase {
    std::string name;
    Data readerInfo;
    bool sendsSetPower;
    std::string line;
    friend void PrintTo(const DB9PowerCheckCase& c, std::ostream* os) { *os << c.name; }
};

class OstrelDB9DevicePowerCheckTest : public OstrelDB9DeviceTest,
                                      public ::testing::WithParamInterface<DB9PowerCheckCase> {};

TEST_P(OstrelDB9DevicePowerCheckTest, ApplyingOptionsSetsThePowerOnlyWhenItDiffers) {
    connectX7713();
    device->setOutputPower(20);
    // Keeps constant reading out of the test, so that the writes counted below belong to the power
    // check alone.
    device->constantReadMode = false;
    transport->expect(db9ReaderInfo, {GetParam().readerInfo});
    if (GetParam().sendsSetPower) {
        // The set-power frame: length 05, address 00, code 2F, the power 14 hex, which is 20, and
        // the CRC.
        transport->expect(Data::fromHex("05002F14289B"), {X7713ModulePeer::reply(0x2F, 0x00, {})});
    }
    std::optional<Result<void>> result;
    device->applyUserOptions([&](Result<void> r) { result = std::move(r); });
    dt::settle();
    ASSERT_TRUE(result.has_value());
    // The options count as applied in all three cases. Even the answer that is too short to hold a
    // power ends in success: it is logged, no power is sent, and the options are still saved once.
    EXPECT_TRUE(result->has_value());
    EXPECT_EQ(transport->written().size(), GetParam().sendsSetPower ? 2u : 1u);
    EXPECT_TRUE(logged(GetParam().line)) << ::testing::PrintToString(lines);
    EXPECT_EQ(managerScope.manager->savedOptions, 1);
}

INSTANTIATE_TEST_SUITE_P(
    ReaderInfo, OstrelDB9DevicePowerCheckTest,
    ::testing::Values(
        DB9PowerCheckCase{"a matching power", X7713ModulePeer::reply(0x21, 0x00, Data::fromHex("0203A00003000014")),
                          false, "[tovo] [X7713] power 20 is correct"},
        DB9PowerCheckCase{"another power", X7713ModulePeer::reply(0x21, 0x00, Data::fromHex("0203A0000300001E")), true,
                          "[tovo] [X7713] setPower result: success(Response Frame: L: 5, A: 00, C: 0x2f, S: 0x00, D: )"},
        DB9PowerCheckCase{"a short answer", X7713ModulePeer::reply(0x21, 0x00, Data::fromHex("0203")), false,
                          "[tovo] [X7713] failed to get frame"}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// The pause runs from the answer, not from the request. The module answers at once here, so the
// inventories go out at 0.2 s and 0.4 s: none at 0.1, one at 0.2 and still one at 0.39, two at
// 0.41. Had the second switch-on started a loop of its own, the count at 0.2 s would be two.
TEST_F(OstrelDB9DeviceTest, OneInventoryGoesOutTwoTenthsAfterEachAnswer) {
    connectX7713();
    answerWithModule();
    device->enableConstantMode(true, nullptr);
    device->enableConstantMode(true, nullptr);
    dt::settle();
    EXPECT_EQ(module.count(0x01), 0u);
    clock.advance(0.1);
    dt::settle();
    EXPECT_EQ(module.count(0x01), 0u);
    clock.advance(0.1);
    dt::settle();
    EXPECT_EQ(module.count(0x01), 1u) << "switching on twice starts one loop";
    clock.advance(0.19);
    dt::settle();
    EXPECT_EQ(module.count(0x01), 1u);
    clock.advance(0.02);
    dt::settle();
    EXPECT_EQ(module.count(0x01), 2u);
    // The same two tags appear once for each inventory: the driver does not filter out repeats.
    // Reading the texts moves the clock to 0.51 s, still before the third inventory at 0.6 s.
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"E2001122", "E2003344", "E2001122", "E2003344"}));
}

TEST_F(OstrelDB9DeviceTest, ANoTagAnswerPostsNothingAndTheLoopGoesOn) {
    connectX7713();
    // With no tags in the field the module still answers, so each cycle ends normally and no
    // time-out slows the loop. Three steps of 0.2 s therefore give exactly three inventories.
    module.setTags({});
    answerWithModule();
    device->enableConstantMode(true, nullptr);
    for (int cycle = 0; cycle < 3; ++cycle) {
        clock.advance(0.2);
        dt::settle();
    }
    EXPECT_EQ(module.count(0x01), 3u);
    EXPECT_TRUE(deliveredTexts().empty());
}

TEST_F(OstrelDB9DeviceTest, SwitchingOffWithAnAnswerOutstandingCompletesAfterIt) {
    connectX7713();
    // The inventory is accepted and left unanswered, which keeps the command outstanding until the
    // test pushes the answer itself.
    transport->expectSilence(db9Inventory);
    device->enableConstantMode(true, nullptr);
    clock.advance(0.2);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return transport->written().size() == 1; }));
    std::optional<Result<void>> switched;
    device->enableConstantMode(false, [&](Result<void> r) { switched = std::move(r); });
    clock.advance(0.1);
    dt::settle();
    // The stop is only a request while an answer is outstanding. The completion has not run, and
    // constant mode still reads as enabled, until that command is finished.
    EXPECT_FALSE(switched.has_value());
    EXPECT_TRUE(device->isConstantModeEnabled());
    // The data 01 04 E2001122 gives one tag. This answer ends the outstanding command, and with it
    // the loop.
    transport->push(X7713ModulePeer::reply(0x01, 0x01, Data::fromHex("0104E2001122")));
    dt::settle();
    ASSERT_TRUE(switched.has_value());
    EXPECT_TRUE(switched->has_value());
    EXPECT_FALSE(device->isConstantModeEnabled());
    EXPECT_FALSE(device->isInventoryStarted());
    EXPECT_FALSE(device->needStopInventory());
    EXPECT_EQ(deliveredTexts(), std::vector<std::string>{"E2001122"}) << "the last answer's tag is still posted";
    const auto stopping = std::find(lines.begin(), lines.end(), "[tovo] [X7713] inventory stopping");
    const auto stopped = std::find(lines.begin(), lines.end(), "[tovo] [X7713] inventory STOPPED");
    EXPECT_LT(stopping, stopped);
    // The order check alone would pass if the second line were missing, since a found position is
    // less than the end. This check rules that out.
    EXPECT_NE(stopped, lines.end());
    // One second would hold several pauses of 0.2 s, so a loop still running would have written
    // again.
    clock.advance(1.0);
    dt::settle();
    EXPECT_EQ(transport->written().size(), 1u) << "no cycle after the stop";
}

TEST_F(OstrelDB9DeviceTest, ReportsAroundAnAnswerArePostedAndTheAnswerIsTheFrameWithItsCode) {
    connectX7713();
    // The peer sends a report of its first tag ahead of each answer. That report has a code other
    // than the inventory's, so it must be posted by itself and must not complete the command.
    module.reportBeforeAnswer = true;
    answerWithModule();
    device->enableConstantMode(true, nullptr);
    clock.advance(0.2);
    dt::settle();
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"E2001122", "E2001122", "E2003344"}))
        << "the report first, then the inventory's two tags";
}

// The module's reports go on while the driver waits for an answer: one whose
// front the receive buffer held as the command went out, one behind the
// answer in the same read, and one whose rest comes after the command ended.
TEST_F(OstrelDB9DeviceTest, ReportsAroundACommandArePostedWholeInOrderAndTheCommandGetsItsAnswer) {
    connectX7713();
    const Data first = X7713ModulePeer::report("E2001122");
    const Data second = X7713ModulePeer::report("E2003344");
    const Data third = X7713ModulePeer::report("E2005566");
    const Data answer = X7713ModulePeer::reply(0x21, 0x00, Data::fromHex("0203A0000300001E"));
    // Four of the report's ten bytes are in the buffer before the command is sent. The reply then
    // brings the other six, the answer, a whole second report and three bytes of the third, all in
    // one read; the last seven bytes come after the command has completed. Losing the place at any
    // of these joints would lose a tag or log a dropped run.
    transport->push(first.subdata(0, 4));
    dt::settle();
    transport->expect(db9ReaderInfo, {first.subdata(4, static_cast<int64_t>(first.size()) - 4) + answer + second +
                                      third.subdata(0, 3)});
    std::optional<Result<FrameX7713>> result;
    device->send(CommandX7713::getReaderInfo, {}, [&](Result<FrameX7713> r) { result = std::move(r); });
    dt::settle();
    transport->push(third.subdata(3, static_cast<int64_t>(third.size()) - 3));
    dt::settle();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << result->error().description();
    EXPECT_EQ((*result)->cmd, 0x21);
    EXPECT_EQ((*result)->data, Data::fromHex("0203A0000300001E"));
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"E2001122", "E2003344", "E2005566"}));
    EXPECT_TRUE(transport->receivedData().empty());
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("dropped") != std::string::npos;
    })) << ::testing::PrintToString(lines);
}

// For a client that reads the buffer itself: the reports that came with the
// answer follow the bytes that were there before them.
TEST_F(OstrelDB9DeviceTest, ReportsThatCameWithAnAnswerFollowTheBytesBeforeThem) {
    connectX7713();
    // With reading off, nothing but the command takes bytes from the buffer, so its exact content
    // shows what the command put back.
    device->ignoreReceivedData = true;
    const Data first = X7713ModulePeer::report("E2001122");
    const Data second = X7713ModulePeer::report("E2003344");
    const Data third = X7713ModulePeer::report("E2005566");
    transport->push(first);
    dt::settle();
    transport->expect(db9ReaderInfo, {second + X7713ModulePeer::reply(0x21, 0x00, Data{1}) + third});
    std::optional<Result<FrameX7713>> result;
    device->send(CommandX7713::getReaderInfo, {}, [&](Result<FrameX7713> r) { result = std::move(r); });
    dt::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    // Only the answer is gone. The second report came before it and the third behind it, yet both
    // stand after the first report, in the order they arrived.
    EXPECT_EQ(transport->receivedData(), first + second + third);
}

// Bytes that begin no frame are no answer: they go on to the reading path,
// which drops them and tells their count when the next frame ends the run.
TEST_F(OstrelDB9DeviceTest, BytesBeforeAnAnswerThatBeginNoFrameGoOnToTheReadingPathWhichDropsAndCountsThem) {
    connectX7713();
    transport->expect(db9ReaderInfo, {Data::fromHex("000102") + X7713ModulePeer::reply(0x21, 0x00, Data{1})});
    std::optional<Result<FrameX7713>> result;
    device->send(CommandX7713::getReaderInfo, {}, [&](Result<FrameX7713> r) { result = std::move(r); });
    dt::settle();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    // The three stray bytes neither spoil the answer nor appear in its data.
    EXPECT_EQ((*result)->data, Data{1});
    // The dropped run is counted only when a valid frame ends it, so without this report the line
    // checked below would not have been logged yet.
    transport->push(X7713ModulePeer::report("E2001122"));
    dt::settle();
    EXPECT_EQ(deliveredTexts(), std::vector<std::string>{"E2001122"});
    EXPECT_TRUE(logged("[tovo] [X7713] dropped 3 bytes that begin no frame")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(transport->receivedData().empty());
}

TEST_F(OstrelDB9DeviceTest, AnAnswerInPiecesIsAwaitedAndABadCrcEndsByTimeOut) {
    connectX7713();
    module.splitFrames = true;
    answerWithModule();
    device->enableConstantMode(true, nullptr);
    clock.advance(0.2);
    dt::settle();
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"E2001122", "E2003344"}));
    module.splitFrames = false;
    // The next answer is complete but its CRC is wrong. It must not complete the command, which
    // therefore stays outstanding until its time-out.
    module.badCrcNext = true;
    clock.advance(0.2);
    dt::settle();
    EXPECT_EQ(module.count(0x01), 2u);
    clock.advance(transport->readWriteTimeout());
    dt::settle();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[tovo] [X7713] inventory err: ");
    }));
    // This is the normal pause, after which the next inventory would go out if the last one had
    // been answered. It is held back because the missing answer may still come.
    clock.advance(0.2);
    dt::settle();
    EXPECT_EQ(module.count(0x01), 2u) << "after a time-out the next command waits for quiet";
    clock.advance(LateAnswerWait::quietTime);
    dt::settle();
    EXPECT_EQ(module.count(0x01), 3u) << "a failed cycle does not end the loop";
}

// After a time-out, an answer carries nothing but its command's code: the
// late one must never answer the next command of that code.
struct DB9LateAnswerCase {
    std::string name;
    // What the module sends after the next command was asked, an arrival
    // each tenth of a second.
    std::vector<Data> arrivals;
    std::vector<std::string> tags;
    friend void PrintTo(const DB9LateAnswerCase& c, std::ostream* os) { *os << c.name; }
};

// Two good answers with the same code and length, 14 bytes each, that differ in the power: 14 hex
// is 20 and 1E hex is 30. The power is how a test can tell which of the two completed a command.
const Data db9LateReaderInfo = X7713ModulePeer::reply(0x21, 0x00, Data::fromHex("0203A00003000014"));
const Data db9OwnReaderInfo = X7713ModulePeer::reply(0x21, 0x00, Data::fromHex("0203A0000300001E"));

class OstrelDB9DeviceLateAnswerTest : public OstrelDB9DeviceTest,
                                      public ::testing::WithParamInterface<DB9LateAnswerCase> {};

// The first command times out, a second with the same code is taken, and only then does the first
// one's answer arrive. If the second were written at once, it would complete with the late power
// of 20; the test expects 30.
TEST_P(OstrelDB9DeviceLateAnswerTest, TheLateAnswerIsDroppedAndTheNextCommandGetsItsOwn) {
    connectX7713();
    transport->expectSilence(db9ReaderInfo);
    std::optional<Result<FrameX7713>> first;
    device->send(CommandX7713::getReaderInfo, {}, [&](Result<FrameX7713> r) { first = std::move(r); });
    dt::settle();
    clock.advance(transport->readWriteTimeout());
    dt::settle();
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->has_value());

    // The module answers the next command only after the late answer came.
    transport->expectSilence(db9ReaderInfo);
    std::optional<Result<FrameX7713>> next;
    device->send(CommandX7713::getReaderInfo, {}, [&](Result<FrameX7713> r) { next = std::move(r); });
    dt::settle();
    // Each arrival is followed by a tenth of a second, so even the cases with two arrivals are
    // only 0.2 s in, and the second command must not have been written.
    for (const auto& arrival : GetParam().arrivals) {
        transport->push(arrival);
        dt::settle();
        clock.advance(0.1);
        dt::settle();
    }
    EXPECT_EQ(countWritten(db9ReaderInfo), 1u) << "the next command waits while answers come";
    clock.advance(1.0);
    dt::settle();
    EXPECT_EQ(countWritten(db9ReaderInfo), 2u);
    transport->push(db9OwnReaderInfo);
    dt::settle();
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(next->has_value()) << next->error().description();
    EXPECT_EQ((*next)->data, Data::fromHex("0203A0000300001E")) << "never the late answer's power";
    EXPECT_TRUE(logged("[tovo] late answer dropped: " + std::to_string(db9LateReaderInfo.size()) + " bytes"))
        << ::testing::PrintToString(lines);
    // Dropping the late answer must not cost the reports around it: the case among reports still
    // posts both tags, one from before the cut answer and one from behind it.
    EXPECT_EQ(deliveredTexts(), GetParam().tags);
    EXPECT_TRUE(transport->receivedData().empty());
}

// The cuts fall at 5 of 14 bytes and at 3 of 14, so in the last case only the length, address and
// code have arrived before the pause.
INSTANTIATE_TEST_SUITE_P(
    LateAnswers, OstrelDB9DeviceLateAnswerTest,
    ::testing::Values(
        DB9LateAnswerCase{"whole", {db9LateReaderInfo}, {}},
        DB9LateAnswerCase{"cut in two", {db9LateReaderInfo.subdata(0, 5), db9LateReaderInfo.subdata(5, 9)}, {}},
        DB9LateAnswerCase{"among reports",
                          {X7713ModulePeer::report("E2001122") + db9LateReaderInfo.subdata(0, 3),
                           db9LateReaderInfo.subdata(3, 11) + X7713ModulePeer::report("E2003344")},
                          {"E2001122", "E2003344"}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// A command times out while a frame is half received, held for the answer it
// may be: the link hands its front on to the reading path, where its rest
// joins it. Run with the driver reading its frames, and with the driver
// leaving the bytes in the receive buffer.
struct DB9HeldFrameCase {
    std::string name;
    CommandX7713 command;
    // What the module sends while the command waits, and after its time-out.
    Data during;
    Data after;
    std::vector<std::string> tags;
    // A line the reading path logs about the frame.
    std::string line;
    friend void PrintTo(const DB9HeldFrameCase& c, std::ostream* os) { *os << c.name; }
};

const Data db9LateInventory = X7713ModulePeer::reply(0x01, 0x01, Data::fromHex("0104E2001122"));

class OstrelDB9DeviceHeldFrameTest : public OstrelDB9DeviceTest,
                                     public ::testing::WithParamInterface<std::tuple<DB9HeldFrameCase, bool>> {};

// The command always fails by time-out, because its frame is incomplete until afterwards. What
// differs is the fate of the bytes. With reading on, they become tags or a log line; with reading
// off, the buffer must hold exactly what was sent, with the held front before its rest.
TEST_P(OstrelDB9DeviceHeldFrameTest, AFrameHeldAtTheTimeOutReachesTheReadingPathWholeInItsPlace) {
    const auto& [row, reading] = GetParam();
    connectX7713();
    device->ignoreReceivedData = !reading;
    // Without parameters the frame follows from the command alone, so it can be built from the
    // case's command instead of being written out for each one.
    transport->expectSilence(FrameX7713(row.command).bytes());
    std::optional<Result<FrameX7713>> result;
    device->send(row.command, {}, [&](Result<FrameX7713> r) { result = std::move(r); });
    dt::settle();
    transport->push(row.during);
    dt::settle();
    clock.advance(transport->readWriteTimeout());
    dt::settle();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    transport->push(row.after);
    dt::settle();
    if (!reading) {
        EXPECT_EQ(transport->receivedData(), row.during + row.after);
        return;
    }
    EXPECT_EQ(deliveredTexts(), row.tags);
    // An empty line means the case expects no particular log entry, as for a plain report, whose
    // tags are the whole result.
    EXPECT_TRUE(row.line.empty() || logged(row.line)) << ::testing::PrintToString(lines);
    EXPECT_TRUE(transport->receivedData().empty());
}

// Each of the three cases runs with reading on and off, six tests in all. The inventory answer is
// cut after 5 of 12 bytes, the report after 2 of 10, before the code that would tell it from an
// answer, and the reader info after 6 of 14. A late inventory answer still posts its tag, while a
// late reader info answer is dropped and logged with its size.
INSTANTIATE_TEST_SUITE_P(
    HeldFrames, OstrelDB9DeviceHeldFrameTest,
    ::testing::Combine(
        ::testing::Values(
            DB9HeldFrameCase{"an inventory answer cut after its code", CommandX7713::inventory,
                             db9LateInventory.subdata(0, 5),
                             db9LateInventory.subdata(5, static_cast<int64_t>(db9LateInventory.size()) - 5) +
                                 X7713ModulePeer::report("E2003344"),
                             {"E2001122", "E2003344"},
                             "[tovo] [X7713] late inventory answer: " +
                                 FrameX7713::fromResponse(db9LateInventory)->description()},
            DB9HeldFrameCase{"a report cut before its code", CommandX7713::getReaderInfo,
                             X7713ModulePeer::report("E2001122") + X7713ModulePeer::report("E2003344").subdata(0, 2),
                             X7713ModulePeer::report("E2003344").subdata(2, 8) + X7713ModulePeer::report("E2005566"),
                             {"E2001122", "E2003344", "E2005566"},
                             ""},
            DB9HeldFrameCase{"a reader info answer cut in its data among reports", CommandX7713::getReaderInfo,
                             X7713ModulePeer::report("E2001122") + db9LateReaderInfo.subdata(0, 6),
                             db9LateReaderInfo.subdata(6, 8) + X7713ModulePeer::report("E2003344"),
                             {"E2001122", "E2003344"},
                             "[tovo] late answer dropped: " + std::to_string(db9LateReaderInfo.size()) + " bytes"}),
        ::testing::Bool()),
    [](const auto& info) {
        // GoogleTest needs a different name for each combination, so the suffix tells the two runs
        // of a case apart.
        return dt::caseName(std::get<0>(info.param).name + (std::get<1>(info.param) ? " read" : " kept"));
    });

// A command taken while the one before it still waits is held behind it: when
// that one times out, it too waits for the late answer before it goes out.
TEST_F(OstrelDB9DeviceTest, ACommandTakenBeforeTheOneAheadTimedOutIsHeldForItsLateAnswerToo) {
    connectX7713();
    // Two unanswered writes are scripted from the start, because the second command is written
    // later, after the late answer has been dealt with.
    transport->expectSilence(db9ReaderInfo);
    transport->expectSilence(db9ReaderInfo);
    std::optional<Result<FrameX7713>> first;
    std::optional<Result<FrameX7713>> next;
    device->send(CommandX7713::getReaderInfo, {}, [&](Result<FrameX7713> r) { first = std::move(r); });
    device->send(CommandX7713::getReaderInfo, {}, [&](Result<FrameX7713> r) { next = std::move(r); });
    dt::settle();
    EXPECT_EQ(countWritten(db9ReaderInfo), 1u);
    clock.advance(transport->readWriteTimeout());
    dt::settle();
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->has_value());
    EXPECT_EQ(countWritten(db9ReaderInfo), 1u) << "the next waits for the late answer";
    // Carries the power 20. The second command has been taken but not written, so it must not be
    // completed by this; the 30 checked at the end can come only from its own answer.
    transport->push(db9LateReaderInfo);
    dt::settle();
    clock.advance(1.0);
    dt::settle();
    EXPECT_EQ(countWritten(db9ReaderInfo), 2u);
    transport->push(db9OwnReaderInfo);
    dt::settle();
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(next->has_value()) << next->error().description();
    EXPECT_EQ((*next)->data, Data::fromHex("0203A0000300001E"));
}

// Tags keep coming while nothing answers: the next command is written once
// no answer has come for half a second, not at the wait's bound.
TEST_F(OstrelDB9DeviceTest, AfterATimeOutTheNextCommandWaitsHalfASecondWhileTagsKeepComing) {
    connectX7713();
    transport->expectSilence(db9ReaderInfo);
    device->send(CommandX7713::getReaderInfo, {}, nullptr);
    dt::settle();
    clock.advance(transport->readWriteTimeout());
    dt::settle();
    transport->expect(db9ReaderInfo, {db9OwnReaderInfo});
    std::optional<Result<FrameX7713>> next;
    device->send(CommandX7713::getReaderInfo, {}, [&](Result<FrameX7713> r) { next = std::move(r); });
    dt::settle();
    // Four reports in 0.4 s, with the next command still held. One more tenth makes half a second
    // and releases it. If a report restarted the quiet time as an answer does, the command would
    // still be waiting then.
    for (int report = 0; report < 4; ++report) {
        transport->push(X7713ModulePeer::report("E2001122"));
        dt::settle();
        clock.advance(0.1);
        dt::settle();
    }
    EXPECT_EQ(countWritten(db9ReaderInfo), 1u);
    clock.advance(0.1);
    dt::settle();
    EXPECT_EQ(countWritten(db9ReaderInfo), 2u);
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(next->has_value());
    EXPECT_EQ(deliveredTexts().size(), 4u);
}

// An inventory's late answer holds the tags the module read: they are posted,
// once, and the next inventory's tags after them.
TEST_F(OstrelDB9DeviceTest, TheLateAnswerOfAnInventoryPostsItsTagsOnceAndTheLoopGoesOn) {
    connectX7713();
    transport->expectSilence(db9Inventory);
    device->enableConstantMode(true, nullptr);
    clock.advance(0.2);
    dt::settle();
    ASSERT_EQ(countWritten(db9Inventory), 1u);
    clock.advance(transport->readWriteTimeout());
    dt::settle();
    // The next inventory is given a different tag, so the order of the posted texts shows which
    // answer came first and that neither was posted twice.
    transport->expect(db9Inventory, {X7713ModulePeer::reply(0x01, 0x01, Data::fromHex("0104E2005566"))});
    clock.advance(0.2);
    dt::settle();
    // The loop's pause is over, but the unanswered inventory still holds back the next one.
    EXPECT_EQ(countWritten(db9Inventory), 1u);
    transport->push(X7713ModulePeer::reply(0x01, 0x01, Data::fromHex("0104E2001122")));
    dt::settle();
    clock.advance(0.5);
    dt::settle();
    EXPECT_EQ(countWritten(db9Inventory), 1u) << "an answer came: the quiet starts anew";
    // The late answer came a full second ago by now. The test pins the write between 0.5 s and 1.0
    // s after it, not to an exact moment.
    clock.advance(0.5);
    dt::settle();
    EXPECT_EQ(countWritten(db9Inventory), 2u);
    // Switching off keeps a further inventory from going out while the clock moves on for the
    // checks below.
    device->enableConstantMode(false, nullptr);
    clock.advance(0.2);
    dt::settle();
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"E2001122", "E2005566"}));
    EXPECT_TRUE(logged("[tovo] [X7713] late inventory answer: " +
                       FrameX7713::fromResponse(X7713ModulePeer::reply(0x01, 0x01, Data::fromHex("0104E2001122")))
                           ->description()))
        << ::testing::PrintToString(lines);
}

TEST_F(OstrelDB9DeviceTest, WithoutConnectionConstantReadingIsRefused) {
    std::optional<Result<void>> result;
    device->enableConstantMode(true, [&](Result<void> r) { result = std::move(r); });
    // Checked without a settle or a clock step: the refusal has to reach the callback before
    // enableConstantMode returns.
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceNotConnected));
}

TEST(OstrelDB9DeviceFactory, TheFactoryBuildsTheDriverForItsType) {
    ScannerDrivers::join();
    auto device = DeviceFactory::createDevice(std::make_shared<support::DriverFactoryInfo>(DeviceType::ostrelDB9),
                                              ScriptedTransport::create(), false);
    // The factory returns a pointer to the base type. The cast gives null both for a wrong driver
    // and for no device, so one check covers both failures.
    EXPECT_NE(std::dynamic_pointer_cast<OstrelDB9Device>(device), nullptr);
}

TEST(OstrelDB9DeviceEndToEnd, AnX7713OverAPtyPostsItsTagsInConstantReading) {
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    peers::X7713PtyPeer peer({"E2001122", "E2003344"}, 18);
    auto link = SerialPortTransport::create(peer.slavePath());
    ASSERT_NE(link, nullptr);
    auto device = Device::make<OstrelDB9Device>(peer.slavePath(), std::nullopt, link);
    device->setOptions({{"attachedDevice", Value(int64_t{1})}, {"outputPower", Value(int64_t{25})}});
    const auto connected = support::openAndConnect(link, device, clock);
    ASSERT_TRUE(connected.has_value()) << connected.error().description();
    EXPECT_EQ(peer.module.power(), 25) << "the power was set";
    EXPECT_TRUE(device->isConstantModeEnabled());

    // Turned on only after connecting, so no unasked report gets mixed into the commands that set
    // the power.
    peer.module.reportBeforeAnswer = true;
    clock.advance(0.2);
    // The bytes cross a real pseudo-terminal, so their arrival is not tied to the manual clock and
    // the test has to wait for it. E2003344 is the last tag of the inventory's answer: once it is
    // current, the report and the first tag have come as well.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->currentTag && device->currentTag->data() == "E2003344"; }));
    clock.advance(0.1);
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager),
              (std::vector<std::string>{"E2001122", "E2001122", "E2003344"}));

    bool stopped = false;
    device->enableConstantMode(false, [&](Result<void>) { stopped = true; });
    clock.advance(0.2);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return stopped; }));
    support::closeLink(link);
}

// The adapter found over Bluetooth LE, the module behind the maker's serial
// module in stream mode, and connected by the device list as a recent device.
class OstrelDB9DeviceBleDiscoveryTest : public testing::BleDiscoveryFixture {
protected:
    // Gives the first connected device that is this driver, or null while there is none, which
    // lets the test poll it until discovery and connecting are done.
    std::shared_ptr<OstrelDB9Device> connectedAdapter() const {
        for (const auto& device : list->connected()) {
            if (auto adapter = std::dynamic_pointer_cast<OstrelDB9Device>(device)) {
                return adapter;
            }
        }
        return nullptr;
    }
};

TEST_F(OstrelDB9DeviceBleDiscoveryTest, AnX7713OverBluetoothLePostsItsTagsInConstantReading) {
    peers::X7713BlePeer peer(world, {"E2001122", "E2003344"}, 18, peers::X7713BlePeer::moduleLayout("DB9-0042"));
    // The module type and the power come from the stored options of the recent device; the test
    // never sets them on the driver. The later checks show that they reached it.
    recent->add("DB9-0042", {{"attachedDevice", Value(int64_t{1})}, {"outputPower", Value(int64_t{25})}});
    start();
    ASSERT_TRUE(settledUntil([&] { return connectedAdapter() != nullptr; }));
    auto adapter = connectedAdapter();
    EXPECT_EQ(adapter->attachedDevice(), OstrelDB9Device::AttachedDeviceType::x7713);
    EXPECT_EQ(adapter->transport()->transportType(), DeviceTransportType::ble);
    ASSERT_TRUE(settledUntil([&] { return observer->scans().size() >= 4; }));
    EXPECT_EQ(peer.module.power(), 25) << "the power was set";
    EXPECT_EQ(peer.mode, peers::X7713BlePeer::streamMode);
    EXPECT_TRUE(adapter->isConstantModeEnabled());
    const auto scans = observer->scans();
    // The loop keeps running while the test looks, so more than four scans may have come. Only the
    // first four are compared: two rounds of two tags.
    EXPECT_EQ(std::vector<std::string>(scans.begin(), scans.begin() + 4),
              (std::vector<std::string>{"E2001122", "E2003344", "E2001122", "E2003344"}));
    EXPECT_GE(peer.module.count(0x01), 2u) << "one inventory a round";
    EXPECT_EQ(peer.module.badFrames(), 0u);

    bool stopped = false;
    adapter->enableConstantMode(false, [&](Result<void>) { stopped = true; });
    ASSERT_TRUE(settledUntil([&] { return stopped; }));
    // The count is taken after the stop has completed, since inventories may still go out before
    // that. A second holds several pauses of the loop, so an unchanged count shows that it has
    // ended.
    const size_t inventories = peer.module.count(0x01);
    clock.advance(1.0);
    dt::settle();
    EXPECT_EQ(peer.module.count(0x01), inventories) << "the loop has ended";
}

}  // namespace
}  // namespace ostrel_db9_device_tests
}  // namespace tovo
