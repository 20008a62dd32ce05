/*
 * Checks how frames of the X7713 protocol are built, cut out of a byte stream and read. A frame is
 * a length byte, an address, a command, a status in replies, the data and a CRC with its low byte
 * first; the length counts the bytes after itself. Splitting gives at most one frame per call,
 * with the bytes left over and the number dropped, so a caller feeds the rest back in. The hard
 * cases are junk and broken frames, where a length byte may claim more than it should.
 */
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Sources/Internal/X7713/FrameX7713.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace tovo {
namespace frame_x7713_tests {
namespace {

using platform::Data;
namespace dt = platform::testing;

// Keeps the framework's log lines of one test.
class FrameX7713Log {
public:
    // The observer holds a pointer to this object, so the destructor has to take it out again
    // before the lines are gone. The text comes as a view and is copied, since it need not outlive
    // the call.
    FrameX7713Log() {
        setLogObserver([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~FrameX7713Log() { setLogObserver(nullptr); }
    // The whole line must match, with its prefix, so a test that looks for a number in a line also
    // checks that number.
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
};

struct X7713CommandCase {
    std::string name;
    CommandX7713 command;
    Data data;
    Data wire;
    friend void PrintTo(const X7713CommandCase& c, std::ostream* os) { *os << c.name; }
};

class FrameX7713CommandTest : public ::testing::TestWithParam<X7713CommandCase> {};

// A command has no status, so its length is the data plus 4: address, command and two CRC bytes.
// For a power of 20 that is 05 00 2F 14 28 9B, six bytes with a length of 5, where 14 is the 20 in
// hex.
TEST_P(FrameX7713CommandTest, ACommandFrameCarriesItsLengthCodeDataAndCrc) {
    const FrameX7713 frame(GetParam().command, GetParam().data);
    EXPECT_EQ(frame.bytes(), GetParam().wire);
    EXPECT_FALSE(frame.status.has_value());
    EXPECT_EQ(frame.length, GetParam().wire.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FrameX7713CommandTest,
    ::testing::Values(X7713CommandCase{"inventory", CommandX7713::inventory, {}, Data::fromHex("040001DB4B")},
                      X7713CommandCase{"getReaderInfo", CommandX7713::getReaderInfo, {}, Data::fromHex("040021D96A")},
                      X7713CommandCase{"setPower 20", CommandX7713::setPower, Data{20}, Data::fromHex("05002F14289B")},
                      X7713CommandCase{"setPower 30", CommandX7713::setPower, Data{30}, Data::fromHex("05002F1E7234")}),
    [](const auto& info) { return dt::caseName(info.param.name); });

TEST(FrameX7713Crc, TheCheckValueAndTheEmptyInputAreThoseOfMcrf4xx) {
    EXPECT_EQ(FrameX7713::crc16(Data::fromString("123456789")), 0x6F91);
    // With no input the start value FFFF comes back unchanged. The line below passes a count of 9
    // for 11 bytes, so the two at the end must not change the result.
    EXPECT_EQ(FrameX7713::crc16(Data()), 0xFFFF);
    EXPECT_EQ(FrameX7713::crc16(Data::fromString("123456789xx"), 9), 0x6F91) << "only the counted bytes";
}

// Length 05 makes a frame of six bytes, and the 0B behind it is left over. A length of 5 leaves no
// room for data, so the data is empty and the status is FB. Alone, 0B announces eleven more bytes,
// so it is kept and logged as incomplete, not dropped.
TEST(FrameX7713Split, AReplyComesOutWithTheRestAndTheRestAloneWaits) {
    FrameX7713Log log;
    const auto split = FrameX7713::split(Data::fromHex("050001FBF23D0B"));
    ASSERT_TRUE(split.frame.has_value());
    EXPECT_EQ(split.frame->status, 0xFB);
    EXPECT_TRUE(split.frame->data.empty());
    EXPECT_TRUE(split.frame->epcs().empty());
    EXPECT_EQ(split.rest, Data{0x0B});
    const auto alone = FrameX7713::split(split.rest);
    EXPECT_FALSE(alone.frame.has_value());
    EXPECT_EQ(alone.rest, Data{0x0B});
    EXPECT_TRUE(log.has("[tovo] [X7713] frame incomplete: 0B"));
}

// The second frame stays untouched in the rest until the next call. Its length 0B is 11, which
// leaves 11 - 5 = 6 data bytes: a count of 1, an EPC length of 4 and the EPC itself.
TEST(FrameX7713Split, TwoFramesBackToBackComeOutOnePerCall) {
    const Data first = Data::fromHex("050001FBF23D");
    const Data second = Data::fromHex("0B0001010104E200112233B5");
    const auto one = FrameX7713::split(first + second);
    ASSERT_TRUE(one.frame.has_value());
    EXPECT_EQ(one.rest, second);
    const auto two = FrameX7713::split(one.rest);
    ASSERT_TRUE(two.frame.has_value());
    EXPECT_EQ(two.frame->epcs(), std::vector<std::string>{"E2001122"});
    EXPECT_TRUE(two.rest.empty());
}

struct X7713BadCase {
    std::string name;
    Data bytes;
    std::string line;
    // What waits after the dropped bytes: from the next byte that may begin a
    // frame on.
    Data rest;
    size_t dropped;
    friend void PrintTo(const X7713BadCase& c, std::ostream* os) { *os << c.name; }
};

class FrameX7713BadTest : public ::testing::TestWithParam<X7713BadCase> {};

// No frame is found in these rows, so the test looks at where the splitter stops dropping. It
// stops at the first byte that could still be the length of a reply, as more bytes may complete
// it.
TEST_P(FrameX7713BadTest, BytesThatBeginNoFrameAreDroppedWithTheirLines) {
    FrameX7713Log log;
    const auto split = FrameX7713::split(GetParam().bytes);
    EXPECT_FALSE(split.frame.has_value());
    EXPECT_EQ(split.rest, GetParam().rest);
    EXPECT_EQ(split.dropped, GetParam().dropped);
    EXPECT_TRUE(log.has(GetParam().line)) << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(log.has("[tovo] [X7713] dropped " + std::to_string(GetParam().dropped) + " bytes that begin no frame"))
        << ::testing::PrintToString(log.lines);
}

// A reply needs a length of at least 5. In the first row the CRC bytes 3D F2 are read low byte
// first as f23d and do not match 3df2; then 05, 00 and 01 go, and FB stays because it may be a
// length. In the second row six bytes go before 05. In the third none is large enough, so nothing
// stays.
INSTANTIATE_TEST_SUITE_P(
    BadFrames, FrameX7713BadTest,
    ::testing::Values(X7713BadCase{"swapped CRC bytes", Data::fromHex("050001FB3DF2040001DB4B"),
                                   "[tovo] [X7713] bad crc: f23d, calc: 3df2", Data::fromHex("FB3DF2040001DB4B"), 3},
                      X7713BadCase{"a length byte below five", Data::fromHex("0300010203040506"),
                                   "[tovo] [X7713] bad len field", Data::fromHex("0506"), 6},
                      X7713BadCase{"nothing but junk", Data::fromHex("00010203"), "[tovo] [X7713] bad len field",
                                   Data(), 4}),
    [](const auto& info) { return dt::caseName(info.param.name); });

TEST(FrameX7713Split, AStrayByteCostsOnlyItselfNotTheFrameAfterIt) {
    FrameX7713Log log;
    const Data reply = Data::fromHex("0B0001010104E200112233B5");
    const auto split = FrameX7713::split(Data{0x00} + reply + Data{0x02});
    ASSERT_TRUE(split.frame.has_value());
    EXPECT_EQ(split.frame->epcs(), std::vector<std::string>{"E2001122"});
    EXPECT_EQ(split.dropped, 1u);
    // The 02 is too small to begin a reply, yet it is not dropped or counted here: the splitter
    // stops once it has a frame and leaves what follows to the next call.
    EXPECT_EQ(split.rest, Data{0x02});
    EXPECT_TRUE(log.has("[tovo] [X7713] dropped 1 bytes that begin no frame")) << ::testing::PrintToString(log.lines);
}

TEST(FrameX7713Split, ALengthByteIsNotTrustedToSkipTheFrameInsideIt) {
    // A broken frame whose length byte covers a good frame after it.
    const Data reply = Data::fromHex("0B0001010104E200112233B5");
    // 0C claims 13 bytes, which are the three broken ones and the first ten of the reply. Skipping
    // all 13 after the failed check would destroy the reply, so the search goes on from the next
    // byte and drops just 3.
    const auto split = FrameX7713::split(Data::fromHex("0C0001") + reply);
    ASSERT_TRUE(split.frame.has_value());
    EXPECT_EQ(split.frame->epcs(), std::vector<std::string>{"E2001122"});
    EXPECT_EQ(split.dropped, 3u);
    EXPECT_TRUE(split.rest.empty());
}

TEST(FrameX7713Split, AWholeReplyAfterJunkIsNotHeldForTheLengthTheJunkClaims) {
    // Junk whose bytes each claim more bytes than have come, the last claim
    // reaching past the reply: nothing more may ever come.
    const Data reply = Data::fromHex("0B0001010104E200112233B5");
    // 78 asks for 121 bytes and 40 for 65, far more than the 15 that are here. Waiting for them
    // would hold back a reply that is already whole, so the splitter also looks behind such
    // claims.
    const auto split = FrameX7713::split(Data::fromHex("78 78 40") + reply);
    ASSERT_TRUE(split.frame.has_value());
    EXPECT_EQ(split.frame->epcs(), std::vector<std::string>{"E2001122"});
    EXPECT_EQ(split.dropped, 3u);
    EXPECT_TRUE(split.rest.empty());
    // A reply still arriving keeps waiting.
    const auto arriving = FrameX7713::split(Data::fromHex("78") + reply.subdata(0, 8));
    // With 8 of the reply's 12 bytes there is no whole frame to find, so nothing is dropped, not
    // even the 78 in front.
    EXPECT_FALSE(arriving.frame.has_value());
    EXPECT_EQ(arriving.rest, Data::fromHex("78") + reply.subdata(0, 8));
}

struct X7713EpcCase {
    std::string name;
    Data reply;
    std::vector<std::string> epcs;
    friend void PrintTo(const X7713EpcCase& c, std::ostream* os) { *os << c.name; }
};

class FrameX7713EpcTest : public ::testing::TestWithParam<X7713EpcCase> {};

// Each row must first be accepted as a frame; bad contents in the data lead to fewer EPCs, not to
// a refused frame.
TEST_P(FrameX7713EpcTest, AnInventoryReplyListsTheEpcsItHolds) {
    const auto frame = FrameX7713::fromResponse(GetParam().reply);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->epcs(), GetParam().epcs);
}

// Replies built with their CRC, so that the table shows only the data.
Data x7713Reply(uint8_t cmd, uint8_t status, const Data& data) {
    Data frame{static_cast<uint8_t>(data.size() + 5), 0x00, cmd, status};
    frame.append(data);
    const uint16_t crc = FrameX7713::crc16(frame);
    frame.append(static_cast<uint8_t>(crc & 0xFF));
    frame.append(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// The data is a count, then a length byte and the bytes of each EPC: 02, 02 AABB, 03 CCDDEE gives
// two. The count is not relied on, so a count of two with one entry gives that one. A length of 9
// with two bytes left gives none, while a length of 0 gives an empty string. Status FB or another
// command gives none, even with well-formed data.
INSTANTIATE_TEST_SUITE_P(
    Inventories, FrameX7713EpcTest,
    ::testing::Values(
        X7713EpcCase{"one four byte EPC", Data::fromHex("0B0001010104E200112233B5"), {"E2001122"}},
        X7713EpcCase{"a count of two with one entry", x7713Reply(0x01, 0x01, Data::fromHex("0204E2001122")),
                     {"E2001122"}},
        X7713EpcCase{"two EPCs in order", x7713Reply(0x01, 0x01, Data::fromHex("0202AABB03CCDDEE")), {"AABB", "CCDDEE"}},
        X7713EpcCase{"an empty EPC", x7713Reply(0x01, 0x01, Data::fromHex("0100")), {""}},
        X7713EpcCase{"an EPC running past the data", x7713Reply(0x01, 0x01, Data::fromHex("0109E200")), {}},
        X7713EpcCase{"status FB", x7713Reply(0x01, 0xFB, Data::fromHex("0104E2001122")), {}},
        X7713EpcCase{"another command", x7713Reply(0x21, 0x01, Data::fromHex("0104E2001122")), {}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// The length is printed in decimal, 8 + 5 = 13 for the reply and 1 + 4 = 5 for the command, and
// the other numbers in hex. The command's text has no S part, as it carries no status.
TEST(FrameX7713Description, AReaderInfoReplyPrintsItsFieldsAndData) {
    const auto frame = FrameX7713::fromResponse(x7713Reply(0x21, 0x00, Data::fromHex("0203A0000300001E")));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->description(), "Response Frame: L: 13, A: 00, C: 0x21, S: 0x00, D: 0203A0000300001E");
    EXPECT_EQ(FrameX7713(CommandX7713::setPower, Data{0x1E}).description(),
              "Command Frame: L: 5, A: 00, C: 0x2f, D: 1E");
}

}  // namespace
}  // namespace frame_x7713_tests
}  // namespace tovo
