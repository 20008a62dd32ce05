/*
 * Pins the Wex message format in both directions: pairs are serialised behind a ten-byte header
 * and compared with worked hex, and bytes are parsed back into a message, its pairs and the bytes
 * left over. A parse ends in a message, in a wait that hands the input back unchanged, or in a
 * drop that leaves nothing, and the case table tells these apart by message, rest and log line
 * together. A caller goes on by passing the returned rest to the next parse. Command ids come from
 * a shared counter, so the tests overwrite an id or compare it with the counter's last value.
 */
#include "Tovo/Sources/Internal/Wex/WexMessage.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

namespace tovo {
namespace wex_message_tests {
namespace {

using A = AVPPacket::AttributeType;
using C = AVPPacket::CommandCode;
using platform::Data;

// create() numbers a command from the counter whatever id it is given, so the wanted id is written
// over the drawn one afterwards; the counter has still moved on. The command name goes in ahead of
// the caller's pairs, which fixes the byte order the vectors expect.
std::shared_ptr<WexMessage> commandWithId(int64_t id, C code, WexMessage::Avps more = {}) {
    more.insert(more.begin(), AVPPacket::withWord(A::commandName, static_cast<uint16_t>(code)));
    auto message = WexMessage::create(WexMessage::MessageType::command, 0, std::move(more));
    message->messageId = id;
    return message;
}

// The message is built by a function so that it is made when its test runs, not when the table is
// set up.
struct Vector {
    const char* name;
    std::function<Data()> build;
    const char* hex;
};

class WexMessageVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(WexMessageVectors, serialiseToTheWorkedBytes) {
    // The expected hex goes through fromHex and hexString too, so the spaces in the table do not
    // count and a failure shows both sides as hex.
    EXPECT_EQ(GetParam().build().hexString(), Data::fromHex(GetParam().hex).hexString());
}

// The header holds the type (80 01 for a command, 00 01 for a response), the id, 00 00 53 58 and
// the total length with the header counted in. A pair is a four-byte length that counts itself, a
// two-byte type and the value. For setPower that makes 10 + 8 + 10 = 28, so 00 1C, and the value
// 500 is 00 00 01 F4.
INSTANTIATE_TEST_SUITE_P(
    Worked, WexMessageVectors,
    ::testing::Values(
        Vector{"getPowerWithId5", [] { return commandWithId(5, C::getPower)->bytes(); },
               "80 01 00 05 00 00 53 58 00 12 00 00 00 08 00 01 00 73"},
        Vector{"setPowerWithId6And500",
               [] { return commandWithId(6, C::setPower, {AVPPacket::withDword(A::powerSet, 500)})->bytes(); },
               "80 01 00 06 00 00 53 58 00 1C 00 00 00 08 00 01 00 64 00 00 00 0A 00 96 00 00 01 F4"},
        Vector{"setProtocolWithId7And3",
               [] { return commandWithId(7, C::setProtocol, {AVPPacket::withDword(A::protocol, 3)})->bytes(); },
               "80 01 00 07 00 00 53 58 00 1C 00 00 00 08 00 01 00 74 00 00 00 0A 00 54 00 00 00 03"},
        Vector{"sourceNamePair",
               [] {
                   auto bytes = WexMessage(WexMessage::MessageType::response, 0,
                                           {AVPPacket::withText(A::sourceName, "Source_0")})
                                    .bytes();
                   // Skipping the ten header bytes leaves the bare pair. Its length 0F is 4 for
                   // the length, 2 for the type, 8 letters and a closing NUL.
                   return bytes.subdata(10, static_cast<int64_t>(bytes.size() - 10));
               },
               "00 00 00 0F 00 FB 53 6F 75 72 63 65 5F 30 00"},
        Vector{"getPowerAnswerReporting500",
               [] {
                   return WexMessage(WexMessage::MessageType::response, 5,
                                     {AVPPacket::withWord(A::commandName, 115), AVPPacket::withDword(A::powerGet, 500),
                                      AVPPacket::withWord(A::resultCode, 0)})
                       .bytes();
               },
               "00 01 00 05 00 00 53 58 00 24 00 00 00 08 00 01 00 73 00 00 00 0A 00 52 00 00 01 F4 00 00 00 08 00 "
               "02 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WexMessageParse, theGetPowerAnswerReadsBackAsItsPairs) {
    const auto bytes = Data::fromHex(
        "00 01 00 05 00 00 53 58 00 24 00 00 00 08 00 01 00 73 00 00 00 0A 00 52 00 00 01 F4 00 00 00 08 00 02 00 00");
    // The header's length 00 24 is 36, which is all the bytes there are, so the rest must come
    // back empty.
    auto parsed = WexMessage::parse(bytes);
    ASSERT_TRUE(parsed.message);
    EXPECT_TRUE(parsed.data.empty());
    EXPECT_EQ(parsed.message->messageType, WexMessage::MessageType::response);
    EXPECT_EQ(parsed.message->messageId, 5);
    ASSERT_EQ(parsed.message->avps.size(), 3u);
    EXPECT_EQ(parsed.message->avps[0]->cmdCode(), C::getPower);
    EXPECT_EQ(parsed.message->avps[1]->dword(), 500u);
    EXPECT_EQ(parsed.message->avps[2]->result(), AVPPacket::AVPResult::success);
}

struct ParseCase {
    const char* name;
    const char* hex;
    // Expected: a message with this many pairs, or none.
    std::optional<size_t> pairs;
    // Expected rest: "same" (unchanged), "" (empty) or hex.
    const char* rest;
    // The whole log line with its prefix, or empty when the row does not check the log.
    const char* logLine;
};

class WexMessageParseCases : public ::testing::TestWithParam<ParseCase> {
protected:
    // The observer holds a pointer to this fixture, so TearDown has to remove it before gtest
    // destroys the object; a later log line would otherwise write into freed memory.
    void SetUp() override {
        setLogObserver([this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        });
    }
    void TearDown() override { setLogObserver(nullptr); }
    // Guards lines, which the observer fills from whichever thread logs.
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_P(WexMessageParseCases, giveMessageWaitOrDrop) {
    const auto& c = GetParam();
    const auto bytes = Data::fromHex(c.hex);
    auto parsed = WexMessage::parse(bytes);
    // Turns the result into an optional count, so that "no message" and "a message with no pairs"
    // stay different outcomes.
    EXPECT_EQ(parsed.message ? std::optional(parsed.message->avps.size()) : std::nullopt, c.pairs);
    const std::string rest = c.rest;
    EXPECT_EQ(parsed.data, rest == "same" ? bytes : Data::fromHex(rest));
    if (*c.logLine) {
        std::lock_guard lock(mutex);
        // Compares whole lines, so the expected text has to match the logged one letter for
        // letter, its spelling included; other lines may be logged beside it.
        EXPECT_NE(std::ranges::find(lines, c.logLine), lines.end()) << c.logLine;
    }
}

// The lengths decide most rows. A length of 0A covers the header alone, yet the parser still waits
// for pairs; 1E asks for 30 bytes where 20 have come. With a length of 0 the pairs are read until
// one of length 7 stops them, and that one stays in the rest. Pair type C8 is 200: it is stepped
// over by its own length, so the result behind it is still found and two pairs come out.
INSTANTIATE_TEST_SUITE_P(
    Cases, WexMessageParseCases,
    ::testing::Values(
        ParseCase{"sevenBytesWait", "00 01 00 05 00 00 53", std::nullopt, "same", "[tovo] data len < 8, wait for more"},
        ParseCase{"anotherVendorDropsTheBuffer", "00 01 00 05 00 00 53 59 00 12 00 00 00 08 00 01 00 73", std::nullopt,
                  "", "[tovo] no vendorID, failure"},
        ParseCase{"aHeaderWithoutPairsWaits", "00 01 00 05 00 00 53 58 00 0A", std::nullopt, "same",
                  "[tovo] AVPs not complete, wait fopr more"},
        ParseCase{"aShortMessageWaitsForItsLength",
                  "00 01 00 05 00 00 53 58 00 1E 00 00 00 08 00 01 00 73 00 00", std::nullopt, "same",
                  "[tovo] data.count < messageLength, wait for more"},
        ParseCase{"aPairOfLengthSevenEndsThePairs",
                  "00 01 00 05 00 00 53 58 00 00 00 00 00 08 00 01 00 73 00 00 00 07 00 FB 00", 1, "00 00 00 07 00 FB 00",
                  ""},
        ParseCase{"anUnknownPairTypeIsSkipped",
                  "00 01 00 05 00 00 53 58 00 22 00 00 00 08 00 01 00 73 00 00 00 08 00 C8 00 00 00 00 00 08 00 02 00 00",
                  2, "", "[tovo] UNKNOWN PACKET TYPE: 200"},
        ParseCase{"aNotificationWithOnePairDropsTheBuffer", "00 00 00 08 00 00 00 08 00 0E 00 01", std::nullopt, "",
                  "[tovo] notification is KillMessage???"},
        ParseCase{"aNotificationEndingInAResult", "00 00 00 08 00 00 00 08 00 0E 00 01 00 00 00 08 00 02 00 00 AA", 2, "AA",
                  "[tovo] !N parsed: [WexMessage: notification, id: 0, AVPs:\n\t[AVPacket type: eventType, word = 1, "
                  "value = 0001]\n\t[AVPacket type: resultCode, result: success, word = 0, value = 0000]]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WexMessageParse, thirtyBytesOfAThirtyByteMessageAreReturnedOnceAllAreThere) {
    auto full = WexMessage(WexMessage::MessageType::response, 9,
                           {AVPPacket::withWord(A::commandName, 115), AVPPacket::withDword(A::powerGet, 1),
                            AVPPacket::withWord(A::resultCode, 0)})
                    .bytes();
    // 10 for the header, then 8 + 10 + 8 for the pairs. The cut at 20 below ends two bytes into
    // the second pair, so there is a full header and a full pair but no message yet.
    ASSERT_EQ(full.size(), 36u);
    EXPECT_FALSE(WexMessage::parse(full.subdata(0, 20)).message);
    EXPECT_TRUE(WexMessage::parse(full).message);
}

TEST(WexMessageParse, twoMessagesBackToBackComeOutOnePerCall) {
    auto first = WexMessage(WexMessage::MessageType::response, 1,
                            {AVPPacket::withWord(A::commandName, 124), AVPPacket::withText(A::fwRelease, "2.1"),
                             AVPPacket::withWord(A::resultCode, 0)})
                     .bytes();
    auto second = WexMessage(WexMessage::MessageType::response, 2,
                             {AVPPacket::withWord(A::commandName, 158), AVPPacket::withWord(A::resultCode, 0)})
                      .bytes();
    auto parsed = WexMessage::parse(first + second);
    ASSERT_TRUE(parsed.message);
    EXPECT_EQ(parsed.message->messageId, 1);
    EXPECT_EQ(parsed.message->avps.size(), 3u);
    // The first message's own length marks where it ends; the second must be left untouched, or
    // the next call would start in the wrong place.
    EXPECT_EQ(parsed.data, second);
    auto next = WexMessage::parse(parsed.data);
    ASSERT_TRUE(next.message);
    EXPECT_EQ(next.message->messageId, 2);
    EXPECT_EQ(next.message->avps.size(), 2u);
    EXPECT_TRUE(next.data.empty());
}

TEST(WexMessageParse, bareTagReportsComeOutAsPairsAndLeaveAPartialPair) {
    auto report = AVPPacket::withText(A::tagID, "E2003412");
    auto bytes = WexMessage(WexMessage::MessageType::response, 0, {report, report}).bytes();
    // Without the header these are two bare pairs of 15 bytes each: 4 + 2 + 8 characters + NUL.
    auto pairs = bytes.subdata(10, static_cast<int64_t>(bytes.size() - 10));
    // Five bytes hold a pair's length and half its type, so they must come back for the rest of
    // the pair to join.
    auto parsed = WexMessage::parseAVPs(pairs + pairs.subdata(0, 5));
    ASSERT_EQ(parsed.avps.size(), 2u);
    EXPECT_EQ(parsed.avps[0]->str(), "E2003412");
    // The value keeps the closing NUL, 8 + 1 = 9 bytes, while str() leaves it out.
    EXPECT_EQ(parsed.avps[0]->value.size(), 9u);
    EXPECT_EQ(parsed.data, pairs.subdata(0, 5));
}

TEST(WexMessageParse, aResponseHeaderIsNoRunOfBarePairs) {
    auto response = WexMessage(WexMessage::MessageType::response, 10,
                               {AVPPacket::withWord(A::commandName, 151), AVPPacket::withWord(A::resultCode, 0)})
                        .bytes();
    // A header with the vendor ends a run of pairs: its id 10 is no pair
    // length, so the message behind a notification is not swallowed.
    EXPECT_TRUE(WexMessage::parseAVPs(response.subdata(0, 20)).avps.empty());
    auto report = WexMessage(WexMessage::MessageType::notification, 0,
                             {AVPPacket::withWord(A::eventType, 1), AVPPacket::withWord(A::resultCode, 0)})
                      .bytes();
    // Cuts the header off so that the run starts directly with a pair, as bare reports do.
    const auto pairs = report.subdata(10, static_cast<int64_t>(report.size() - 10));
    const auto parsed = WexMessage::parseAVPs(pairs + response);
    EXPECT_EQ(parsed.avps.size(), 2u);
    EXPECT_EQ(parsed.data, response);
    EXPECT_TRUE(WexMessage::startsWithHeader(response.subdata(0, 20)));
    // Two bytes are enough to know a command's header, whereas 00 00 00 08 may equally be a pair's
    // length and so does not count as one.
    EXPECT_TRUE(WexMessage::startsWithHeader(Data{0x80, 0x01}));
    EXPECT_FALSE(WexMessage::startsWithHeader(Data{0x00, 0x00, 0x00, 0x08}));
}

TEST(WexMessageCounter, commandsNumberThemselvesAndTheAbortIsOneByte) {
    // The counter is shared by the whole process and other tests move it, so the ids are checked
    // relative to its last value; the 99 passed in is ignored for commands.
    const int64_t before = WexMessage::lastMessageId();
    auto first = WexMessage::create(WexMessage::MessageType::command, 99, {});
    auto second = WexMessage::create(WexMessage::MessageType::command, 99, {});
    EXPECT_EQ(first->messageId, before + 1);
    EXPECT_EQ(second->messageId, before + 2);
    EXPECT_EQ(WexMessage::create(WexMessage::MessageType::notification, 0, {})->messageId, 0);
    EXPECT_EQ(WexMessage::abort()->bytes(), Data{0xAB});
    // Only the low 16 bits travel; an answer matches on them.
    auto big = WexMessage::create(WexMessage::MessageType::command, 0, {});
    // 0x10007 is one past 16 bits: the bytes carry 00 07, so a response with id 7 answers it and
    // one with id 8 does not.
    big->messageId = 0x1'0007;
    EXPECT_EQ(big->bytes().subdata(2, 2), (Data{0x00, 0x07}));
    EXPECT_TRUE(WexMessage(WexMessage::MessageType::response, 7, {}).answers(*big));
    EXPECT_FALSE(WexMessage(WexMessage::MessageType::response, 8, {}).answers(*big));
}

TEST(WexMessageCounter, anEmptyTextPairIsOneNulByte) {
    auto empty = AVPPacket::withText(A::tagID, "");
    EXPECT_EQ(empty->value, Data{0x00});
    auto bytes = WexMessage(WexMessage::MessageType::response, 0, {empty}).bytes();
    // The length 7 is 4 + 2 + the single NUL, so an empty text still has a value byte on the wire.
    EXPECT_EQ(bytes.subdata(10, 7), (Data{0x00, 0x00, 0x00, 0x07, 0x00, 0x11, 0x00}));
    EXPECT_EQ(empty->debugDescription(), "[AVPacket type: tagID, byte = 0, value = 00]");
    EXPECT_EQ(AVPPacket(A::tagID).debugDescription(), "[AVPacket type: tagID, value = nil");
}

}  // namespace
}  // namespace wex_message_tests
}  // namespace tovo
