/*
 * Tests the driver of an RFID reader that talks in "$:" text lines, from its line formats up to
 * the tags it posts. Most cases push bytes into a scripted transport, run the main queue, move a
 * manual clock, then compare the delivered tags, the bytes left in the buffer and the log lines.
 * The same stream carries tag lines, closing lines and command answers, so many cases cut, glue or
 * delay those lines and check that none is taken for another. The last tests run the driver over a
 * pty against a peer that plays the reader.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Serial/UltraQR6Peer.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/Devices/GlacioUltraQR6Device.hpp"
#include "Tovo/Sources/Devices/ScannerDrivers.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/Devices/ScannerDriverTestSupport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {
namespace glacio_ultra_qr6_device_tests {
namespace {

using platform::Data;
using platform::Result;
using platform::Value;
using peers::ScriptedTransport;
namespace dt = platform::testing;
namespace support = testing::scanner_drivers;

// Gives a test a device on a scripted transport, with nothing on the wire and time standing still.
// The members are built in the order they are declared, so the transport has to stay ahead of the
// device whose initializer passes it on. The device does not start out connected: a test that
// wants lines read calls setState(connected) itself, since tag lines otherwise stay in the buffer.
class GlacioUltraQR6DeviceTest : public ::testing::Test {
protected:
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<ScriptedTransport> transport = ScriptedTransport::create();
    std::shared_ptr<GlacioUltraQR6Device> device =
        Device::make<GlacioUltraQR6Device>("QR6-1", std::nullopt, transport);
};

struct QR6PowerCase {
    std::string name;
    // The value given as an option, which may lie outside the range 0 to 19 that the device keeps.
    int64_t written;
    // The value after clamping, which both outputPower() and options() have to show.
    int64_t stored;
    // The whole command line for the stored value, with its CR LF.
    std::string line;
    // GoogleTest finds this friend by argument lookup and prints the case name in a failure, where
    // it would otherwise dump the struct's bytes.
    friend void PrintTo(const QR6PowerCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from ::testing::Test, so only the parameter interface is mixed in;
// TestWithParam would bring a second Test base.
class GlacioUltraQR6DevicePowerTest : public GlacioUltraQR6DeviceTest,
                                      public ::testing::WithParamInterface<QR6PowerCase> {};

// The option goes in through the generic options map and is read back through both the typed
// getter and the map. The command line is then built from the stored value, so an unclamped value
// would show up there too.
TEST_P(GlacioUltraQR6DevicePowerTest, PowerIsClampedAndSentAsItsDistanceFromTheTop) {
    device->setOptions({{"outputPower", Value(GetParam().written)}});
    EXPECT_EQ(device->outputPower(), GetParam().stored);
    EXPECT_EQ(device->options().at("outputPower"), Value(GetParam().stored));
    EXPECT_EQ(GlacioUltraQR6Device::outputPowerLine(device->outputPower()), GetParam().line);
}

// The line carries 19 minus the power as two hex digits after the code 1F: power 10 gives 9, sent
// as 09, and power 0 gives 19, sent as 13. Both 25 and 19 end up as 00. GoogleTest allows only
// letters, digits and underscores in parameter names, so caseName turns the spaced names into
// valid ones.
INSTANTIATE_TEST_SUITE_P(Powers, GlacioUltraQR6DevicePowerTest,
                         ::testing::Values(QR6PowerCase{"25 stores 19", 25, 19, "$:0A001F0000\r\n"},
                                           QR6PowerCase{"19 is the top", 19, 19, "$:0A001F0000\r\n"},
                                           QR6PowerCase{"10 in the middle", 10, 10, "$:0A001F0900\r\n"},
                                           QR6PowerCase{"0 is the bottom", 0, 0, "$:0A001F1300\r\n"},
                                           QR6PowerCase{"minus 3 stores 0", -3, 0, "$:0A001F1300\r\n"}),
                         [](const auto& info) { return dt::caseName(info.param.name); });

struct QR6ReplyCase {
    std::string name;
    std::string reply;
    // A value means that parsing succeeds with this payload; none means that it fails with the
    // error below.
    std::optional<std::string> payload;
    // Compared only when no payload is expected, because the test returns before it looks at the
    // error otherwise.
    TovoErrorCode error = TovoErrorCode::other;
    std::string errorTextStart;
    friend void PrintTo(const QR6ReplyCase& c, std::ostream* os) { *os << c.name; }
};

// No device is needed here: parse is static and works on the reply bytes alone.
class GlacioUltraQR6DeviceReplyTest : public ::testing::TestWithParam<QR6ReplyCase> {};

TEST_P(GlacioUltraQR6DeviceReplyTest, ARepliesReturnCodeGivesItsPayloadOrItsError) {
    const auto result = GlacioUltraQR6Device::parse(Data::fromString(GetParam().reply));
    if (GetParam().payload) {
        ASSERT_TRUE(result.has_value()) << result.error().description();
        EXPECT_EQ(*result, *GetParam().payload);
        return;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(TovoError::is(result.error(), GetParam().error)) << result.error().description();
    // Only the start of the text is compared, so a case can fix the part up to "retCode=" and
    // leave open what follows it.
    EXPECT_TRUE(result.error().localizedDescription().starts_with(GetParam().errorTextStart))
        << result.error().localizedDescription();
}

// The length field counts the characters from itself up to the CR LF: 0A is 10, which is 0A, 00,
// 00 and ABCD. The return code is the third pair, and what follows it is the payload. A reply with
// 0E asks for 14 characters where only 10 came, so it counts as incomplete rather than bad, just
// like a line without its CR LF or without "$:". A return code outside the known ones, or one that
// is not hex, is a bad response.
INSTANTIATE_TEST_SUITE_P(
    Replies, GlacioUltraQR6DeviceReplyTest,
    ::testing::Values(
        QR6ReplyCase{"the 14 character reply gives its payload", "$:0A0000ABCD\r\n", "ABCD", TovoErrorCode::other, ""},
        QR6ReplyCase{"an empty payload", "$:060000\r\n", "", TovoErrorCode::other, ""},
        QR6ReplyCase{"RC 01", "$:060001\r\n", std::nullopt, TovoErrorCode::deviceInvalidAddressOrLength, ""},
        QR6ReplyCase{"RC 02", "$:060002\r\n", std::nullopt, TovoErrorCode::deviceLockedAddress, ""},
        QR6ReplyCase{"RC 03", "$:060003\r\n", std::nullopt, TovoErrorCode::deviceInventoryError, ""},
        QR6ReplyCase{"RC 0C", "$:06000C\r\n", std::nullopt, TovoErrorCode::deviceInvalidParameter, ""},
        QR6ReplyCase{"RC 0D", "$:06000D\r\n", std::nullopt, TovoErrorCode::deviceOperationTimeout, ""},
        QR6ReplyCase{"RC 0E is an unknown command", "$:06000E\r\n", std::nullopt, TovoErrorCode::deviceUnknownCommand, ""},
        QR6ReplyCase{"RC 0F", "$:06000F\r\n", std::nullopt, TovoErrorCode::deviceInvalidCommand, ""},
        QR6ReplyCase{"RC 07 is a bad response", "$:060007\r\n", std::nullopt, TovoErrorCode::deviceBadResponse,
                     "Bad response from device: retCode=7"},
        QR6ReplyCase{"RC not hex is a bad response", "$:0600ZZ\r\n", std::nullopt, TovoErrorCode::deviceBadResponse,
                     "Bad response from device: retCode="},
        QR6ReplyCase{"no CR LF yet waits", "$:0A0000ABCD", std::nullopt, TovoErrorCode::deviceIncompleteData, ""},
        QR6ReplyCase{"a length beyond the line waits", "$:0E0000ABCD\r\n", std::nullopt,
                     TovoErrorCode::deviceIncompleteData, ""},
        QR6ReplyCase{"no dollar colon waits", "#:0A0000ABCD\r\n", std::nullopt, TovoErrorCode::deviceIncompleteData, ""}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// The batch is fed in three steps: the tag lines, the closing line without its CR LF, then the CR
// LF with the front of another line. Nothing may be posted before the third step, and the extra
// front has to survive it.
TEST_F(GlacioUltraQR6DeviceTest, ABatchWaitsForItsClosingLineThenGivesItsScansInOrder) {
    device->setState(ConnectionState::connected);
    const Data batch = peers::UltraQR6Peer::batch({{"3000", "E2001122"}, {"3400", "E2003344"}});
    const Data closing = Data::fromString("$:080000\r\n");
    // Cuts the closing line off the end of the batch, so the second argument of subdata is a
    // length, not an end position.
    const Data tags = batch.subdata(0, static_cast<int64_t>(batch.size() - closing.size()));
    transport->push(tags);
    dt::settle();
    EXPECT_EQ(device->currentTag, nullptr);
    // The tag lines have to stay in the buffer untouched while their batch is open.
    EXPECT_EQ(transport->receivedData(), tags);
    transport->push(Data::fromString("$:080000"));
    dt::settle();
    EXPECT_EQ(device->currentTag, nullptr) << "the closing line needs its CR LF";
    transport->push(Data::fromString("\r\n$:1"));
    dt::settle();
    ASSERT_NE(device->currentTag, nullptr);
    EXPECT_EQ(transport->receivedData(), Data::fromString("$:1")) << "what follows waits for the next batch";
    clock.advance(0.1);
    const auto& delivered = managerScope.manager->delivered;
    // The size is asserted before the entries are used, since indexing a shorter list would be
    // undefined.
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].first->data(), "E2001122");
    // The tag ID holds the bytes of the hex text, eight characters here, and not the four bytes
    // that the text spells.
    EXPECT_EQ(delivered[0].first->tagID(), Data::fromString("E2001122"));
    EXPECT_EQ(delivered[0].first->tagType(), TagType::epcGen2);
    // The PC word is the four characters ahead of the EPC in a tag line, kept as text.
    EXPECT_EQ((*delivered[0].first)["PC"], Value("3000"));
    EXPECT_EQ(delivered[1].first->data(), "E2003344");
    EXPECT_EQ((*delivered[1].first)["PC"], Value("3400"));
}

// Bytes that no line can use would stay at the front of the buffer for good:
// they are dropped, with one log line for the run, told whole when the line
// after it starts.
struct QR6JunkCase {
    std::string name;
    // The pieces as the link hands them over; the queue is run after each, so the driver sees
    // every cut.
    std::vector<Data> deliveries;
    // What has to be left in the receive buffer once all the deliveries are in.
    Data kept;
    std::vector<std::string> posted;
    std::vector<std::string> lines;
    friend void PrintTo(const QR6JunkCase& c, std::ostream* os) { *os << c.name; }
};

class GlacioUltraQR6DeviceJunkTest : public GlacioUltraQR6DeviceTest,
                                     public ::testing::WithParamInterface<QR6JunkCase> {};

// Collects the log lines about dropped bytes while the pieces arrive, then compares the buffer,
// the posted tags and the log. The log is compared as a whole list, so a run told in two parts
// fails as surely as one with a wrong count.
TEST_P(GlacioUltraQR6DeviceJunkTest, IsDroppedAndTheBatchBehindItRead) {
    device->setState(ConnectionState::connected);
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) {
        if (line.starts_with("[tovo] dropped")) lines.emplace_back(line);
    });
    for (const auto& bytes : GetParam().deliveries) {
        transport->push(bytes);
        dt::settle();
    }
    // The observer refers to a local vector, so it has to go before the test ends; a later log
    // line would otherwise write into a dead object.
    setLogObserver(nullptr);
    EXPECT_EQ(transport->receivedData(), GetParam().kept);
    clock.advance(0.1);
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), GetParam().posted);
    EXPECT_EQ(lines, GetParam().lines);
}

// A batch of one tag, closing line included.
const Data oneTag = peers::UltraQR6Peer::batch({{"3000", "E2001122"}});

std::string droppedLine(size_t count) {
    // The count covers the whole run of junk, also when it came in several deliveries.
    return "[tovo] dropped " + std::to_string(count) + " bytes before \"$:\"";
}

// "noise" and "more" arrive apart but make one run of 5 + 4 = 9 bytes, told once. A trailing "$"
// is kept because a ":" may follow and make it a line start; once "x" follows instead, the "$"
// joins the run, 5 + 1 + 1 = 7. The same EPC in two batches is posted twice: repeats are not
// merged.
INSTANTIATE_TEST_SUITE_P(
    Junk, GlacioUltraQR6DeviceJunkTest,
    ::testing::Values(QR6JunkCase{"ahead of a batch",
                                  {Data::fromString("\x01noise") + oneTag},
                                  Data(),
                                  {"E2001122"},
                                  {droppedLine(6)}},
                      QR6JunkCase{"alone, then a batch",
                                  {Data::fromString("noise"), Data::fromString("more"), oneTag},
                                  Data(),
                                  {"E2001122"},
                                  {droppedLine(9)}},
                      // No line has ended the run yet: it is not told.
                      QR6JunkCase{"ending in the first half of a line start",
                                  {Data::fromString("noise$")},
                                  Data::fromString("$"),
                                  {},
                                  {}},
                      QR6JunkCase{"ending in a first half that no line goes on",
                                  {Data::fromString("noise$"), Data::fromString("x") + oneTag},
                                  Data(),
                                  {"E2001122"},
                                  {droppedLine(7)}},
                      QR6JunkCase{"between two batches",
                                  {oneTag + Data::fromString("noise"), oneTag},
                                  Data(),
                                  {"E2001122", "E2001122"},
                                  {droppedLine(5)}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// Junk between batches that ends in a "$" meets the bytes after the next
// batch: together they may make a line of their own, which must not cost a
// tag nor glue one, however the link cuts the stream.
struct QR6JunkStreamCase {
    std::string name;
    Data stream;
    // The tags in the stream itself; the test adds the one from the batch that it sends
    // afterwards.
    std::vector<std::string> posted;
    friend void PrintTo(const QR6JunkStreamCase& c, std::ostream* os) { *os << c.name; }
};

class GlacioUltraQR6DeviceJunkStreamTest : public GlacioUltraQR6DeviceTest,
                                           public ::testing::WithParamInterface<QR6JunkStreamCase> {};

// Sends the stream once for each place it can be cut in two, with a further batch behind it. That
// last batch shows that whatever the junk left behind neither swallows the next tags nor stays in
// the buffer.
TEST_P(GlacioUltraQR6DeviceJunkStreamTest, EveryCutPostsTheBatchesAndTheNextOne) {
    const Data& stream = GetParam().stream;
    const Data next = peers::UltraQR6Peer::batch({{"3000", "E2009999"}});
    auto expected = GetParam().posted;
    expected.emplace_back("E2009999");
    size_t lines = 0;
    setLogObserver([&](std::string_view line) { lines += line.starts_with("[tovo] dropped") ? 1 : 0; });
    // The cut runs up to the full size, where the second piece is empty and the stream arrives
    // whole.
    for (size_t cut = 1; cut <= stream.size(); ++cut) {
        // The manager is shared by all the cuts, so its list is emptied for each; the link and the
        // device are made anew, so that no buffered byte carries over from one cut to the next.
        managerScope.manager->delivered.clear();
        lines = 0;
        auto link = ScriptedTransport::create();
        auto reader = Device::make<GlacioUltraQR6Device>("QR6-2", std::nullopt, link);
        reader->setState(ConnectionState::connected);
        // The second argument is the length of the piece: for a stream of 50 bytes cut at 20, the
        // pieces are 20 and 30 bytes long.
        for (const Data& bytes : {stream.subdata(0, static_cast<int64_t>(cut)),
                                  stream.subdata(static_cast<int64_t>(cut), static_cast<int64_t>(stream.size() - cut)),
                                  next}) {
            link->push(bytes);
            dt::drainMainQueue();
        }
        clock.advance(0.1);
        dt::settle();
        EXPECT_EQ(support::deliveredTexts(*managerScope.manager), expected) << "cut after byte " << cut;
        EXPECT_EQ(link->receivedData(), Data()) << "cut after byte " << cut;
        // Only a lower bound: the junk has to be reported, but the number of runs it is told in is
        // left open.
        EXPECT_GE(lines, 1u) << "cut after byte " << cut;
    }
    setLogObserver(nullptr);
}

// Three batches with different EPCs, so a lost, repeated or misplaced tag shows in the posted
// list.
const Data tagA = peers::UltraQR6Peer::batch({{"3000", "E2001111"}});
const Data tagB = peers::UltraQR6Peer::batch({{"3000", "E2002222"}});
const Data tagC = peers::UltraQR6Peer::batch({{"3000", "E2003333"}});

// In the first stream the "$" behind tagA and the ":080000" behind tagB would read "$:080000", a
// closing line, once the batch between them is taken out. In the second the same joining would
// make a tag line for DEADBEEF, which no case expects to be posted.
INSTANTIATE_TEST_SUITE_P(
    JunkStreams, GlacioUltraQR6DeviceJunkStreamTest,
    ::testing::Values(
        QR6JunkStreamCase{"an end line made of a dollar and the bytes after the next batch",
                          tagA + Data::fromString("$") + tagB + Data::fromString(":080000"),
                          {"E2001111", "E2002222"}},
        QR6JunkStreamCase{"a tag line made of a dollar and the bytes after the next batch",
                          tagA + Data::fromString("$") + tagB + Data::fromString(":120022003000DEADBEEF\r\n$") + tagC +
                              Data::fromString(":080000\r\n"),
                          {"E2001111", "E2002222", "E2003333"}},
        // The answer line goes; the dollar in front of it must not meet the
        // bytes after it.
        QR6JunkStreamCase{"a tag line made of a dollar and the bytes after an answer line",
                          tagA + Data::fromString("$$:0E0000ABCDEF12\r\n:120022003000DEADBEEF\r\n"),
                          {"E2001111"}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// Tag batches that arrive while a command waits for its reply: each tag is
// posted once, in order, and the command gets its own reply, wherever the
// reply falls among the batch's lines and however the link cuts them.
struct QR6BatchAroundReplyCase {
    // Names the place of the reply among the tag lines.
    std::string name;
    // What the reader sends once the command line is written, a delivery each.
    std::vector<std::string> deliveries;
    std::vector<std::string> posted;
    // None: the reply is good.
    std::optional<TovoErrorCode> error;
    friend void PrintTo(const QR6BatchAroundReplyCase& c, std::ostream* os) { *os << c.name; }
};

class GlacioUltraQR6DeviceBatchAroundReplyTest : public GlacioUltraQR6DeviceTest,
                                                 public ::testing::WithParamInterface<QR6BatchAroundReplyCase> {};

// The transport is told to answer the power line with the case's deliveries, so the tags and the
// reply reach a link that has a command waiting. The link has to pick the reply out and leave the
// tag lines to the reading path. At the end the result, the posted tags and an empty buffer are
// all checked, as a line taken by the wrong side would show in at least one of them.
TEST_P(GlacioUltraQR6DeviceBatchAroundReplyTest, PostsEveryTagOnceAndTheCommandGetsItsOwnReply) {
    device->setState(ConnectionState::connected);
    std::vector<Data> deliveries;
    for (const auto& bytes : GetParam().deliveries) {
        deliveries.push_back(Data::fromString(bytes));
    }
    // The command line for power 10 is "$:0A001F0900"; the transport plays the deliveries in reply
    // to it.
    transport->expect(Data::fromString(GlacioUltraQR6Device::outputPowerLine(10)), deliveries);
    std::optional<Result<void>> result;
    device->sendOutputPower(10, [&](Result<void> r) { result = std::move(r); });
    dt::settle();
    clock.advance(0.1);
    dt::settle();
    // Checked first, because a command whose reply was taken for part of a batch would leave the
    // result unset.
    ASSERT_TRUE(result.has_value()) << "the command never ended";
    if (GetParam().error) {
        ASSERT_FALSE(result->has_value());
        EXPECT_TRUE(TovoError::is(result->error(), *GetParam().error)) << result->error().description();
    } else {
        EXPECT_TRUE(result->has_value()) << result->error().description();
    }
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), GetParam().posted);
    EXPECT_EQ(transport->receivedData(), Data());
}

// A tag line has 22 where an answer has its return code; the PC word and the EPC come after the
// next pair.
const std::string firstTag = "$:120022003000E2001111\r\n";
const std::string secondTag = "$:120022003000E2002222\r\n";
// Differs from goodReply in a single digit, 08 against 06, so the return code pair alone cannot
// tell the two apart.
const std::string closingLine = "$:080000\r\n";
const std::string goodReply = "$:060000\r\n";
// The return code 0C, which parse turns into deviceInvalidParameter.
const std::string refusal = "$:06000C\r\n";

// The refusals matter most here: if a closing line were taken as the reply, the command would end
// well and the case would fail on its error. A good reply alone could not show that mix-up. The
// cuts inside "$:06" and between CR and LF make the link hold a line over several deliveries
// before it can judge it.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, GlacioUltraQR6DeviceBatchAroundReplyTest,
    ::testing::Values(
        QR6BatchAroundReplyCase{"the reply between two tag lines",
                                {firstTag, goodReply, secondTag + closingLine},
                                {"E2001111", "E2002222"},
                                std::nullopt},
        QR6BatchAroundReplyCase{"the reply glued between two tag lines",
                                {firstTag + goodReply + secondTag + closingLine},
                                {"E2001111", "E2002222"},
                                std::nullopt},
        QR6BatchAroundReplyCase{"a batch glued in front of the reply",
                                {firstTag + secondTag + closingLine + goodReply},
                                {"E2001111", "E2002222"},
                                std::nullopt},
        QR6BatchAroundReplyCase{"the reply glued in front of a batch",
                                {goodReply + firstTag + closingLine},
                                {"E2001111"},
                                std::nullopt},
        QR6BatchAroundReplyCase{"a refusal cut inside, its CR apart from its LF",
                                {firstTag + "$:06", "000C\r", "\n" + secondTag + closingLine},
                                {"E2001111", "E2002222"},
                                TovoErrorCode::deviceInvalidParameter},
        QR6BatchAroundReplyCase{"a tag line cut at its code ahead of a refusal",
                                {"$:120022", "003000E2001111\r\n" + closingLine + refusal},
                                {"E2001111"},
                                TovoErrorCode::deviceInvalidParameter},
        // The closing line reads like a good reply.
        QR6BatchAroundReplyCase{"the closing line of an empty batch ahead of a refusal",
                                {closingLine, refusal},
                                {},
                                TovoErrorCode::deviceInvalidParameter}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// The front of a line that has not ended when the command times out is no
// answer, and nothing of it is lost: it goes on to the reading path in its
// place, after the whole tag line in front of it, for its rest to join.
TEST_F(GlacioUltraQR6DeviceTest, ALineUnendedAtTheTimeOutGoesOnToTheReadingPathInItsPlace) {
    device->setState(ConnectionState::connected);
    // The half line says 0E, 14 characters, and has 8 of them with no CR LF, so it can neither be
    // taken as the answer nor be ruled out as one.
    transport->expect(Data::fromString(GlacioUltraQR6Device::outputPowerLine(10)),
                      {Data::fromString(firstTag + "$:0E0000AB")});
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) {
        if (line.starts_with("[tovo] dropped")) lines.emplace_back(line);
    });
    std::optional<Result<void>> result;
    device->sendOutputPower(10, [&](Result<void> r) { result = std::move(r); });
    dt::settle();
    EXPECT_EQ(transport->receivedData(), Data::fromString(firstTag)) << "a line that may answer waits for its end";
    // Moves the clock by exactly the link's own time-out, so the command ends without a real wait.
    clock.advance(transport->readWriteTimeout());
    dt::settle();
    setLogObserver(nullptr);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceOperationTimeout)) << result->error().description();
    // Handing the half line on must not count as dropping it.
    EXPECT_EQ(lines, std::vector<std::string>{});
    // The order matters: the half line has to come after the tag line that arrived before it, or
    // its rest would join the wrong bytes.
    EXPECT_EQ(transport->receivedData(), Data::fromString(firstTag + "$:0E0000AB"));
}

// An answer that comes after its command ended: a payload that the next
// command's answer has not, and long enough to make a tag of a batch piece.
const std::string lateAnswer = "$:0E0000ABCDEF12\r\n";
// The length covers the whole line: 2 for "$:", 14 as the 0E says, and 2 for the CR LF.
const std::string lateDropped = "[tovo] late answer dropped: 18 bytes";

// The reader's answers carry nothing that tells which command they answer.
// The first command times out, the reader holding its answer; the second is
// asked at once. The peer answers a command only once its line is written.
class GlacioUltraQR6DeviceLateAnswerTest : public GlacioUltraQR6DeviceTest {
protected:
    const std::string timedOut = GlacioUltraQR6Device::outputPowerLine(10);
    // Another command than the first, so the two lines can be told apart on the scripted
    // transport.
    const std::string next = GlacioUltraQR6Device::readModeLine(true);
    // An answer without payload, while the late one carries ABCDEF12: the payload alone shows
    // which of the two the command took.
    const std::string nextAnswer = "$:060000\r\n";
    // The log lines about late answers, gathered from SetUp on, so a test can also show that there
    // were none.
    std::vector<std::string> told;
    // Kept in the fixture rather than in the helper, as the callback runs long after the helper
    // has returned.
    std::optional<Result<std::string>> nextResult;

    void SetUp() override {
        device->setState(ConnectionState::connected);
        setLogObserver([this](std::string_view line) {
            if (line.starts_with("[tovo] late answer")) told.emplace_back(line);
        });
    }
    // The observer holds a pointer to this fixture, so it is taken off before the fixture is
    // destroyed.
    void TearDown() override { setLogObserver(nullptr); }

    // Brings the link to the state these tests start from: one command written and timed out, a
    // second one asked for but not yet written. It expects silence for both lines, so that no
    // answer arrives unless the test pushes it.
    void timeOutThenAskTheNext() {
        transport->expectSilence(Data::fromString(timedOut));
        transport->expectSilence(Data::fromString(next));
        std::optional<Result<std::string>> first;
        device->send(timedOut, [&](Result<std::string> r) { first = std::move(r); });
        dt::settle();
        // From here the first command has failed, and its answer may still be on the way.
        clock.advance(transport->readWriteTimeout());
        dt::settle();
        ASSERT_TRUE(first.has_value());
        ASSERT_FALSE(first->has_value());
        ASSERT_TRUE(TovoError::is(first->error(), TovoErrorCode::deviceOperationTimeout))
            << first->error().description();
        device->send(next, [this](Result<std::string> r) { nextResult = std::move(r); });
        dt::settle();
    }
    // After timeOutThenAskTheNext this is 1, the first command; it becomes 2 when the waiting
    // command goes out.
    size_t writes() const { return transport->written().size(); }
    // Moves the clock on by `eighths` eighths of a second (exact on the
    // clock), settling after each.
    void advance(int eighths) {
        // Small steps let work that one timer queues run before the clock reaches the next timer;
        // a single jump would fire them without the queue running in between.
        for (int step = 0; step < eighths; ++step) {
            clock.advance(0.125);
            dt::settle();
        }
    }
    // To be called once the next command is written, since an answer line pushed before that
    // counts as a late one. Its empty payload proves that the command did not take the late
    // answer.
    void answerTheNext() {
        transport->push(Data::fromString(nextAnswer));
        advance(1);
        ASSERT_TRUE(nextResult.has_value()) << "the next command never ended";
        ASSERT_TRUE(nextResult->has_value()) << nextResult->error().description();
        EXPECT_EQ(**nextResult, "") << "the next command took another command's answer";
    }
};

struct QR6LateAnswerCase {
    std::string name;
    // What the reader sends while the next command waits, a delivery each.
    std::vector<std::string> deliveries;
    std::vector<std::string> posted;
    friend void PrintTo(const QR6LateAnswerCase& c, std::ostream* os) { *os << c.name; }
};

// Shares the start with the other late answer tests and adds only the case to play.
class GlacioUltraQR6DeviceLateAnswerWhileTheNextWaits : public GlacioUltraQR6DeviceLateAnswerTest,
                                                       public ::testing::WithParamInterface<QR6LateAnswerCase> {};

// The next command goes out once the link has had no answer line for half a
// second, and takes its own answer; the late one is dropped, told with its
// length, and never becomes a tag, while the tags around it are all posted.
TEST_P(GlacioUltraQR6DeviceLateAnswerWhileTheNextWaits, IsDroppedAndTheNextCommandTakesItsOwnAnswer) {
    // Traced from the moment the next command is asked: the late answer comes at 0.125 s, at 0.625
    // s the command still waits, and at 1.125 s it is out. Without a late answer it would be out
    // by 0.625 s, as the quiet wait test shows.
    timeOutThenAskTheNext();
    advance(1);
    for (const auto& bytes : GetParam().deliveries) {
        transport->push(Data::fromString(bytes));
        dt::settle();
    }
    EXPECT_EQ(told, std::vector<std::string>{lateDropped});
    advance(4);
    EXPECT_EQ(writes(), 1u) << "the late answer broke the quiet: the wait goes on";
    advance(4);
    EXPECT_EQ(writes(), 2u) << "half a second without an answer line ends the wait";
    answerTheNext();
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), GetParam().posted);
    EXPECT_EQ(transport->receivedData(), Data());
    // The answer the command took must not be told as a late one.
    EXPECT_EQ(told.size(), 1u);
}

// The cut at 7 leaves "$:0E000" and the cut at 5 leaves "$:0E0", both inside the header, where the
// line cannot yet be told from a tag line by its third pair. The cut at 17 parts the CR from the
// LF. In the fifth case firstTag comes in two batches and is posted both times.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, GlacioUltraQR6DeviceLateAnswerWhileTheNextWaits,
    ::testing::Values(QR6LateAnswerCase{"whole", {lateAnswer}, {}},
                      QR6LateAnswerCase{"cut in two", {lateAnswer.substr(0, 7), lateAnswer.substr(7)}, {}},
                      QR6LateAnswerCase{"cut between its CR and LF", {lateAnswer.substr(0, 17), "\n"}, {}},
                      QR6LateAnswerCase{"between tag lines of a batch",
                                        {firstTag + lateAnswer + secondTag + closingLine},
                                        {"E2001111", "E2002222"}},
                      QR6LateAnswerCase{"cut in two among tag lines and batches",
                                        {firstTag + lateAnswer.substr(0, 5),
                                         lateAnswer.substr(5) + secondTag + closingLine + firstTag, closingLine},
                                        {"E2001111", "E2002222", "E2001111"}},
                      QR6LateAnswerCase{"glued to the end of a batch",
                                        {firstTag + closingLine + lateAnswer},
                                        {"E2001111"}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// Tag lines break no quiet: the wait ends half a second after it began, long
// before its bound, whether tags stream meanwhile or nothing comes at all.
class GlacioUltraQR6DeviceQuietWait : public GlacioUltraQR6DeviceLateAnswerTest,
                                      public ::testing::WithParamInterface<bool> {};

// Looks at the number of writes at three moments: at once, after three eighths (0.375 s) and after
// five (0.625 s). The half second lies between the last two, so the test does not depend on what
// happens exactly on the mark.
TEST_P(GlacioUltraQR6DeviceQuietWait, EndsAfterHalfASecondWithoutAnswerLines) {
    const bool tagsStream = GetParam();
    timeOutThenAskTheNext();
    EXPECT_EQ(writes(), 1u) << "the next command went out at once after a time-out";
    std::vector<std::string> expected;
    for (int eighth = 0; eighth < 5; ++eighth) {
        if (eighth == 3) {
            EXPECT_EQ(writes(), 1u) << "the next command went out before half a second";
        }
        if (tagsStream) {
            // A whole batch goes in at each step, so five batches arrive during the wait, the two
            // tags taking turns.
            transport->push(Data::fromString(eighth % 2 == 0 ? firstTag + closingLine : secondTag + closingLine));
            expected.emplace_back(eighth % 2 == 0 ? "E2001111" : "E2002222");
        }
        advance(1);
    }
    EXPECT_EQ(writes(), 2u) << "the next command waited past half a second";
    answerTheNext();
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), expected);
    // Neither the tag lines nor the closing lines may be taken for late answers.
    EXPECT_EQ(told, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Links, GlacioUltraQR6DeviceQuietWait, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "TagsStream" : "NothingComes"); });

// The command waiting its turn goes to the link the device has when its turn
// comes: none, and its caller hears that the device is not connected, with
// nothing written to the link it had before.
TEST_F(GlacioUltraQR6DeviceLateAnswerTest, ACommandWhoseLinkWentDuringTheWaitEndsNotConnected) {
    timeOutThenAskTheNext();
    // The fixture still holds the old transport, so its writes can be counted after the device has
    // let go of it.
    device->setTransport(nullptr);
    // Four eighths make the half second of quiet, when the command's turn comes.
    advance(4);
    ASSERT_TRUE(nextResult.has_value());
    ASSERT_FALSE(nextResult->has_value());
    EXPECT_TRUE(TovoError::is(nextResult->error(), TovoErrorCode::deviceNotConnected))
        << nextResult->error().description();
    // Only the first command, which timed out, was ever written to the old link.
    EXPECT_EQ(writes(), 1u);
}

// An answer line on the reading path with no command waiting, and none ever
// timed out, is no tag either: it goes as soon as its LF has come.
struct QR6StrayAnswerCase {
    std::string name;
    std::vector<std::string> deliveries;
    std::vector<std::string> posted;
    // Both kinds of log lines in the order they came, so an answer told as junk fails the case.
    std::vector<std::string> told;
    friend void PrintTo(const QR6StrayAnswerCase& c, std::ostream* os) { *os << c.name; }
};

class GlacioUltraQR6DeviceStrayAnswer : public GlacioUltraQR6DeviceTest,
                                        public ::testing::WithParamInterface<QR6StrayAnswerCase> {};

// No command is sent at all, so every answer line here meets the reading path alone. The log is
// checked together with the tags: an answer has to vanish, but not in silence.
TEST_P(GlacioUltraQR6DeviceStrayAnswer, IsDroppedAndNeverBecomesATag) {
    device->setState(ConnectionState::connected);
    std::vector<std::string> told;
    setLogObserver([&](std::string_view line) {
        if (line.starts_with("[tovo] late answer") || line.starts_with("[tovo] dropped")) told.emplace_back(line);
    });
    for (const auto& bytes : GetParam().deliveries) {
        transport->push(Data::fromString(bytes));
        dt::settle();
    }
    setLogObserver(nullptr);
    clock.advance(0.1);
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), GetParam().posted);
    EXPECT_EQ(told, GetParam().told);
    EXPECT_EQ(transport->receivedData(), Data());
}

// In the case with two answers each is told by itself, with 18 and 10 bytes. The line "$:0E0000AB"
// has 8 of the 14 characters it announces; ended by its CR LF it is dropped as 12 bytes, but when
// a tag line starts right behind it, nothing is told and the tag is still posted.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, GlacioUltraQR6DeviceStrayAnswer,
    ::testing::Values(
        // Gone before any batch closes.
        QR6StrayAnswerCase{"alone", {lateAnswer}, {}, {lateDropped}},
        QR6StrayAnswerCase{"ahead of a batch", {lateAnswer, firstTag + closingLine}, {"E2001111"}, {lateDropped}},
        QR6StrayAnswerCase{"inside a batch, cut at its LF",
                           {firstTag + lateAnswer.substr(0, 17), "\n" + secondTag + closingLine},
                           {"E2001111", "E2002222"},
                           {lateDropped}},
        QR6StrayAnswerCase{"cut at its line start", {firstTag + "$", lateAnswer.substr(1) + closingLine}, {"E2001111"},
                           {lateDropped}},
        QR6StrayAnswerCase{"two in one delivery between batches",
                           {firstTag + closingLine + lateAnswer + goodReply + secondTag + closingLine},
                           {"E2001111", "E2002222"},
                           {lateDropped, "[tovo] late answer dropped: 10 bytes"}},
        // A line short of its length field is no answer either; a line that
        // another line start cuts short is none, and stays with its batch.
        QR6StrayAnswerCase{"short of its length field", {"$:0E0000AB\r\n" + firstTag + closingLine}, {"E2001111"},
                           {"[tovo] late answer dropped: 12 bytes"}},
        QR6StrayAnswerCase{"cut short by a tag line",
                           {"$:0E0000AB" + firstTag + closingLine},
                           {"E2001111"},
                           {}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// A command times out while the reader, reading constantly, has sent half
// a line: the bytes the link held for the command's answer go on to the
// reading path in their place, where the rest of the line joins them. A tag
// line's tag is posted whole, once; the command's answer, late, is dropped
// whole and never glued to the tag in front of it. End to end over a pty,
// the reader silent to the command.
enum class QR6HalfLine { tagLine, lateAnswer };

struct QR6HalfLineCase {
    // Says which line is cut and where.
    std::string name;
    QR6HalfLine line;
    // The bytes of the line that come before the time-out.
    size_t front;
    friend void PrintTo(const QR6HalfLineCase& c, std::ostream* os) { *os << c.name; }
};

// Stands apart from the scripted fixture, because it needs a real serial port on a pty with the
// peer at the other end. Its members depend on their order: the link is created on the peer's
// path, so the peer has to be declared first.
class GlacioUltraQR6DeviceHalfLineAtATimeOut : public ::testing::TestWithParam<QR6HalfLineCase> {
protected:
    void SetUp() override {
        // The device is made only after this check, as it is of no use without a link.
        ASSERT_NE(link, nullptr);
        device = Device::make<GlacioUltraQR6Device>(peer.slavePath(), std::nullopt, link);
        const auto connected = support::openAndConnect(link, device, clock);
        ASSERT_TRUE(connected.has_value()) << connected.error().description();
        // Set after the connection, so the log of the options sent while connecting is not
        // gathered.
        setLogObserver([this](std::string_view line) {
            std::lock_guard lock(mutex);
            if (line.starts_with(receivedLine)) {
                // Put together from all the reads, as a pty may hand one write over in several
                // pieces.
                quoted += line.substr(receivedLine.size());
            } else if (line.starts_with("[tovo] late answer") || line.starts_with("[tovo] dropped")) {
                told.emplace_back(line);
            }
        });
    }
    void TearDown() override {
        setLogObserver(nullptr);
        // TearDown runs even when SetUp stopped at an assertion, so the link may be null here.
        if (link) {
            support::closeLink(link);
        }
    }

    // The reader sends `bytes`, and the link has taken them all: the port
    // quotes each read before the main queue hands it to the link.
    void arrive(const std::string& bytes) {
        const std::string quote = logQuote(Data::fromString(bytes));
        {
            // Clears what earlier arrivals left, before the write, so that the wait below cannot
            // end on old bytes.
            std::lock_guard lock(mutex);
            quoted.clear();
        }
        peer.write(Data::fromString(bytes));
        ASSERT_TRUE(dt::runMainQueueUntil([&] {
            std::lock_guard lock(mutex);
            return quoted.ends_with(quote);
        }));
        // The log comes before the link has the bytes; running the queue once more hands them
        // over.
        ASSERT_TRUE(dt::settle());
    }

    static constexpr std::string_view receivedLine = "[tovo] received: ";
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    peers::UltraQR6Peer peer;
    std::shared_ptr<SerialPortTransport> link = SerialPortTransport::create(peer.slavePath());
    std::shared_ptr<GlacioUltraQR6Device> device;
    // Guards quoted and told, which both the log observer and the test body use.
    std::mutex mutex;
    std::string quoted;
    std::vector<std::string> told;
};

// Plays a time-out in the middle of a line: a whole tag line and the front of a second line
// arrive, the command times out, then the rest follows with the closing line. Both kinds of line
// have to end with the same two tags posted, and only the late answer leaves a log line.
TEST_P(GlacioUltraQR6DeviceHalfLineAtATimeOut, PostsEveryTagWholeOnceAndDropsTheLateAnswerWhole) {
    const auto& item = GetParam();
    const bool late = item.line == QR6HalfLine::lateAnswer;
    const std::string line = late ? lateAnswer : secondTag;
    // Set before the command is sent, or the peer would answer it and there would be no time-out.
    peer.setSilent(true);
    std::optional<Result<void>> result;
    device->sendOutputPower(10, [&](Result<void> r) { result = std::move(r); });
    // Connecting has written two lines, the power and the read mode, so the third is this command.
    ASSERT_TRUE(peer.waitForLines(3)) << "the command was not written";
    // A failed assertion inside arrive only leaves arrive; the wrapper makes it end the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(arrive(firstTag + line.substr(0, item.front)));
    clock.advance(link->readWriteTimeout());
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->has_value());
    ASSERT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceOperationTimeout)) << result->error().description();
    // A late answer brings no tag, so secondTag is added behind it: the expected tags are then the
    // same in both kinds of case, and the tag after the dropped line is shown to be whole.
    ASSERT_NO_FATAL_FAILURE(arrive(line.substr(item.front) + (late ? secondTag : "") + closingLine));
    clock.advance(0.1);
    dt::settle();
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), (std::vector<std::string>{"E2001111", "E2002222"}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, late ? std::vector<std::string>{lateDropped} : std::vector<std::string>{});
    EXPECT_EQ(link->receivedData(), Data());
}

// The front is a count of bytes: 8 leaves "$:120022", 16 leaves "$:120022003000E2" and 10 leaves
// "$:0E0000AB". Taking one from the full size leaves everything but the LF.
INSTANTIATE_TEST_SUITE_P(
    Cuts, GlacioUltraQR6DeviceHalfLineAtATimeOut,
    ::testing::Values(QR6HalfLineCase{"a tag line after its dollar", QR6HalfLine::tagLine, 1},
                      QR6HalfLineCase{"a tag line after its code", QR6HalfLine::tagLine, 8},
                      QR6HalfLineCase{"a tag line inside its EPC", QR6HalfLine::tagLine, 16},
                      QR6HalfLineCase{"a tag line between its CR and LF", QR6HalfLine::tagLine, secondTag.size() - 1},
                      QR6HalfLineCase{"a late answer after its dollar", QR6HalfLine::lateAnswer, 1},
                      QR6HalfLineCase{"a late answer inside its payload", QR6HalfLine::lateAnswer, 10},
                      QR6HalfLineCase{"a late answer between its CR and LF", QR6HalfLine::lateAnswer,
                                      lateAnswer.size() - 1}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// The same reply as in the table above, looked at for its log: one failure line with the error's
// own description, and nothing else.
TEST_F(GlacioUltraQR6DeviceTest, ALengthBeyondTheLineIsLoggedAsIncomplete) {
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) {
        if (line.starts_with("[tovo] ")) lines.emplace_back(line);
    });
    const auto result = GlacioUltraQR6Device::parse(Data::fromString("$:0E0000ABCD\r\n"));
    setLogObserver(nullptr);
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(TovoError::is(result.error(), TovoErrorCode::deviceIncompleteData));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[tovo] failure(" + result.error().description() + ")");
}

// A piece is a tag line without its "$:". The header takes 12 characters, the last four being the
// PC word; "0C00220030" has 10 and gives no scan, while "0A0022003000" has exactly 12 and gives a
// tag with an empty EPC. Callers therefore have to expect both null and an empty tag.
TEST_F(GlacioUltraQR6DeviceTest, ShortPiecesGiveNoScanAndAHeaderAlonePostsAnEmptyTag) {
    EXPECT_EQ(device->createScanWith(Data::fromString("0C00220030\r\n")), nullptr);
    const auto empty = device->createScanWith(Data::fromString("0A0022003000\r\n"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->tagID(), Data());
    EXPECT_EQ(empty->data(), "");
}

// The state is left as the fixture made it, which is why the other tests set it to connected
// before they push tags.
TEST_F(GlacioUltraQR6DeviceTest, WhileDisconnectedTagLinesStayInTheBuffer) {
    transport->push(peers::UltraQR6Peer::batch({{"3000", "E2001122"}}));
    dt::settle();
    EXPECT_EQ(device->currentTag, nullptr);
    EXPECT_FALSE(transport->receivedData().empty());
}

// The error has to come through the callback, and the mode must not look enabled after a command
// that was never sent.
TEST_F(GlacioUltraQR6DeviceTest, ASendWithoutALinkReportsNotConnected) {
    auto unlinked = Device::make<GlacioUltraQR6Device>("QR6-2", std::nullopt, nullptr);
    std::optional<Result<void>> result;
    unlinked->enableConstantMode(true, [&](Result<void> r) { result = std::move(r); });
    dt::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceNotConnected));
    EXPECT_FALSE(unlinked->isConstantModeEnabled());
}

TEST_F(GlacioUltraQR6DeviceTest, ApplyingOptionsIgnoresRefusalsAndSaves) {
    device->setState(ConnectionState::connected);
    device->constantReadMode = true;
    // No power was set, and the line carries 00, so the default power is the top, 19.
    transport->expect(Data::fromString("$:0A001F0000\r\n"), {Data::fromString("$:06000C\r\n")});
    // Refused with 0E, an unknown command. That this step is reached at all shows that the refusal
    // of the power did not stop the sequence.
    transport->expect(Data::fromString("$:12000E020001000505\r\n"), {Data::fromString("$:06000E\r\n")});
    std::optional<Result<void>> result;
    device->applyUserOptions([&](Result<void> r) { result = std::move(r); });
    dt::settle();
    ASSERT_TRUE(result.has_value());
    // Both commands were refused and applying still succeeds, so the caller has to ask the device
    // itself what took effect.
    EXPECT_TRUE(result->has_value());
    EXPECT_EQ(transport->pendingSteps(), 0u);
    // constantReadMode was the wish and isConstantModeEnabled is what the reader accepted; the two
    // may differ.
    EXPECT_FALSE(device->isConstantModeEnabled()) << "the reader refused the mode";
    EXPECT_EQ(managerScope.manager->savedOptions, 1);
    EXPECT_EQ(device->deviceType(), DeviceType::glacioUltraQR6);
    EXPECT_FALSE(device->canTriggerReading(TriggerReadType::rfid));
}

TEST(GlacioUltraQR6DeviceFactory, TheFactoryBuildsTheDriverForItsType) {
    ScannerDrivers::join();
    auto device = DeviceFactory::createDevice(
        std::make_shared<support::DriverFactoryInfo>(DeviceType::glacioUltraQR6), ScriptedTransport::create(), false);
    // The factory's result is cast down to the driver class; null would mean that it built another
    // driver or none.
    EXPECT_NE(std::dynamic_pointer_cast<GlacioUltraQR6Device>(device), nullptr);
}

// Follows the whole path: options set before the connection are sent to the peer, the port gets
// the reader's line settings, and a batch written by the peer comes out as two posted tags.
TEST(GlacioUltraQR6DeviceEndToEnd, OverAPtyTheOptionsSetTheLineAndABatchBecomesScans) {
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    peers::UltraQR6Peer peer;
    auto link = SerialPortTransport::create(peer.slavePath());
    ASSERT_NE(link, nullptr);
    // Set to values that differ from what the test expects later, so the final settings prove that
    // connecting replaced them.
    link->portBaudRate = 9600;
    link->portParity = SerialPortParity::even;
    link->portFlowControl = SerialPortFlowControl{SerialPortFlowControl::rtscts};
    auto device = Device::make<GlacioUltraQR6Device>(peer.slavePath(), std::nullopt, link);
    device->setOptions({{"outputPower", Value(int64_t{12})}, {"constantReadMode", Value(true)}});
    const auto connected = support::openAndConnect(link, device, clock);
    ASSERT_TRUE(connected.has_value()) << connected.error().description();
    // Power 12 is sent as 19 - 12 = 7, and the power line goes out before the read mode line.
    EXPECT_EQ(peer.lines(), (std::vector<std::string>{"$:0A001F0700\r\n", "$:12000E020001000505\r\n"}));
    EXPECT_TRUE(device->isConstantModeEnabled());

    // Line settings belong to the terminal and not to a descriptor, so a second open of the same
    // path shows what the driver's port has set. O_NOCTTY keeps the pty from becoming the
    // controlling terminal of the test process.
    const int fd = ::open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    ::close(fd);
    // Expects 38400 baud, eight data bits, no parity, one stop bit, and neither hardware nor
    // software flow control.
    EXPECT_EQ(::cfgetispeed(&settings), B38400);
    EXPECT_EQ(::cfgetospeed(&settings), B38400);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & PARENB, 0u);
    EXPECT_EQ(settings.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);

    peer.sendBatch({{"3000", "E2001122"}, {"3400", "E2003344"}});
    // The bytes cross a real pty, so the test waits for the first tag instead of running the queue
    // once; the clock is moved only after that.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->currentTag != nullptr; }));
    clock.advance(0.1);
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), (std::vector<std::string>{"E2001122", "E2003344"}));

    support::closeLink(link);
}

}  // namespace
}  // namespace glacio_ultra_qr6_device_tests
}  // namespace tovo
