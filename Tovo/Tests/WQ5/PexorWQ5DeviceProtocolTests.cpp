/*
 * Checks the WQ5 line protocol from both ends: command builders must give exact text with its
 * length field, and answers must decode to a payload, an error or "incomplete". Incomplete is the
 * outcome that keeps a command waiting, which two tests follow through a scripted link on a manual
 * clock, where a time-out comes from advancing the clock. The tag report splitter works on a
 * buffer it changes in place, taking out a report once its end marker has arrived and leaving the
 * bytes behind it for the next call.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Internal/DeviceProtocols/PexorWQ5DeviceProtocol.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovo {
namespace pexor_wq5_protocol_tests {
namespace {

using platform::Data;
using Protocol = PexorWQ5DeviceProtocol;

// A row sets either payload or error. The test dereferences error whenever payload is absent, so a
// row with neither would be undefined behaviour.
struct AnswerCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> payload;
    std::optional<TovoErrorCode> error;
    std::string errorText = {};
    // gtest finds this by argument-dependent lookup and prints the row's name instead of the
    // struct's raw bytes; the other case structs do the same.
    friend void PrintTo(const AnswerCase& item, std::ostream* out) { *out << item.name; }
};

class PexorWQ5ParsedResponse : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PexorWQ5ParsedResponse, decodesTheAnswerLine) {
    const auto& item = GetParam();
    const auto result = parsedWQ5response(Data::fromString(item.bytes));
    if (item.payload) {
        ASSERT_TRUE(result.has_value()) << result.error().localizedDescription();
        EXPECT_EQ(*result, *item.payload);
        // A payload row ends here; the checks below are for rows that expect an error.
        return;
    }
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_TRUE(TovoError::is(result.error(), *item.error)) << result.error().localizedDescription();
    // Rows that leave errorText out pass this check with any description, since every string
    // contains the empty one.
    EXPECT_THAT(result.error().localizedDescription(), ::testing::HasSubstr(item.errorText));
    // Ties the helper to the error code: it must say "incomplete" for deviceIncompleteData and for
    // no other error in the table, or a refused command would go on waiting for bytes.
    EXPECT_EQ(isIncompleteWQ5response(result), item.error == TovoErrorCode::deviceIncompleteData);
}

// Behind "$:" come two hex digits of length, two more characters, the two-digit result code and
// the payload. The length counts the characters from itself up to the line end, so 0A fits
// "0A00001234". The short line "0A000012" has 8 characters and reaches 10 only with its CR and LF,
// which must not be counted. The result code is read as hex, so 10 is reported as 16, and ZZ gives
// nil.
INSTANTIATE_TEST_SUITE_P(
    Lines, PexorWQ5ParsedResponse,
    ::testing::Values(
        AnswerCase{"payloadFollowsTheResultCode", "$:0A00001234\r\n", "1234", std::nullopt},
        AnswerCase{"answerEndedByCrAlone", "$:0A00001234\r", "1234", std::nullopt},
        AnswerCase{"answerEndedByLfAlone", "$:0A00001234\n", "1234", std::nullopt},
        AnswerCase{"endOfReportMarkerCarriesItsTwoCharacters", "$:08000000\r\n", "00", std::nullopt},
        AnswerCase{"emptyPayload", "$:060400\r\n", "", std::nullopt},
        AnswerCase{"lineShortOfItsLengthFieldKeepsWaiting", "$:0A000012\r\n", std::nullopt,
                   TovoErrorCode::deviceIncompleteData},
        AnswerCase{"sevenBytesAreIncomplete", "$:0800\r", std::nullopt, TovoErrorCode::deviceIncompleteData},
        AnswerCase{"eightBytesWithoutLineEndAreIncomplete", "$:080000", std::nullopt,
                   TovoErrorCode::deviceIncompleteData},
        AnswerCase{"bytesWithoutTheStartAreIncomplete", "0A00001234\r\n", std::nullopt,
                   TovoErrorCode::deviceIncompleteData},
        AnswerCase{"bytesAboveAsciiAreIncomplete", "$:0A0000\xC3\xA9\r\n", std::nullopt,
                   TovoErrorCode::deviceIncompleteData},
        AnswerCase{"code01IsAnInvalidAddress", "$:08000100\r\n", std::nullopt,
                   TovoErrorCode::deviceInvalidAddressOrLength},
        AnswerCase{"code02IsALockedAddress", "$:08000200\r\n", std::nullopt, TovoErrorCode::deviceLockedAddress},
        AnswerCase{"code03IsAnInventoryError", "$:08000300\r\n", std::nullopt, TovoErrorCode::deviceInventoryError},
        AnswerCase{"code0CIsAnInvalidParameter", "$:08000C00\r\n", std::nullopt,
                   TovoErrorCode::deviceInvalidParameter},
        AnswerCase{"code0DIsATimeOut", "$:08000D00\r\n", std::nullopt, TovoErrorCode::deviceOperationTimeout},
        AnswerCase{"code0EIsAnUnknownCommand", "$:08000E00\r\n", std::nullopt, TovoErrorCode::deviceUnknownCommand},
        AnswerCase{"code0FIsAnInvalidCommand", "$:08000F00\r\n", std::nullopt, TovoErrorCode::deviceInvalidCommand},
        AnswerCase{"code10IsABadResponseNamingSixteen", "$:08001000\r\n", std::nullopt,
                   TovoErrorCode::deviceBadResponse, "retCode=Optional(16)"},
        AnswerCase{"code05IsABadResponseNamingFive", "$:08000500\r\n", std::nullopt,
                   TovoErrorCode::deviceBadResponse, "retCode=Optional(5)"},
        AnswerCase{"codeThatIsNoNumberIsABadResponseNamingNil", "$:0800ZZ00\r\n", std::nullopt,
                   TovoErrorCode::deviceBadResponse, "retCode=nil"}),
    [](const auto& info) { return std::string(info.param.name); });

// The link waits for the rest of an answer that is short of its length
// field, and ends the command on the answer's time-out.
TEST(PexorWQ5SendLine, anAnswerShortOfItsLengthKeepsTheCommandWaiting) {
    // With the clock held still, the time-out cannot fire before the test advances it, so the
    // check for "no answer yet" does not depend on how fast the machine is.
    platform::testing::ManualClockScope clock;
    auto link = peers::ScriptedTransport::create();
    // The reply has its line end but 8 of the 10 characters its field 0A announces, so it is the
    // length that keeps it waiting.
    link->expect(Data::fromString("$:08000401\r\n"), {Data::fromString("$:0A000012\r\n")});
    std::optional<platform::Result<std::string>> answer;
    sendWQ5Line(*link, std::make_shared<LateAnswerWait>(), Data::fromString("$:08000401\r\n"),
                [&](auto result) { answer = result; });
    platform::testing::settle();
    EXPECT_FALSE(answer.has_value());
    // Advancing by the link's own time-out lets the test follow a change of that value; the
    // callback is then awaited on the main queue.
    clock.advance(link->readWriteTimeout());
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return answer.has_value(); }));
    ASSERT_FALSE(answer->has_value());
    EXPECT_TRUE(TovoError::is(answer->error(), TovoErrorCode::deviceOperationTimeout));
}

// The front of a line that has not ended when the command times out is no
// answer, and nothing of it is lost: it goes on to the reading path in its
// place, for its rest to join.
TEST(PexorWQ5SendLine, aLineUnendedAtTheTimeOutGoesOnToTheReadingPathInItsPlace) {
    platform::testing::ManualClockScope clock;
    std::mutex mutex;
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    auto link = peers::ScriptedTransport::create();
    // Here the length is met, as "0A0400AB" has 10 characters; it is the missing line end that
    // keeps the answer open.
    link->expect(Data::fromString("$:08000401\r\n"), {Data::fromString("$:0A0400AB")});
    std::optional<platform::Result<std::string>> answer;
    sendWQ5Line(*link, std::make_shared<LateAnswerWait>(), Data::fromString("$:08000401\r\n"),
                [&](auto result) { answer = result; });
    platform::testing::settle();
    EXPECT_TRUE(link->receivedData().empty()) << "a line that may answer waits for its end";
    clock.advance(link->readWriteTimeout());
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return answer.has_value(); }));
    setLogObserver(nullptr);
    ASSERT_FALSE(answer->has_value());
    EXPECT_TRUE(TovoError::is(answer->error(), TovoErrorCode::deviceOperationTimeout));
    // The bytes reach the reading path unchanged once the command has given up. Before that they
    // were held back, because the same bytes must not both wait as an answer and be read as a
    // report.
    EXPECT_EQ(link->receivedData(), Data::fromString("$:0A0400AB"));
    // The log must not speak of dropping either, so a path that discards the bytes and says so
    // fails here.
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("dropped"))));
}

struct TimeCase {
    const char* name;
    double seconds;
    uint8_t tenths;
    friend void PrintTo(const TimeCase& item, std::ostream* out) { *out << item.name; }
};

class PexorWQ5TimeByte : public ::testing::TestWithParam<TimeCase> {};

TEST_P(PexorWQ5TimeByte, countsTenthsRoundedHalfAwayFromZero) {
    // The seconds become tenths, are rounded, and keep their low byte.
    EXPECT_EQ(Protocol::timeByte(GetParam().seconds), GetParam().tenths);
}

// 0.25 is exact in binary, so 2.5 tenths round up to 3. The double nearest 0.15 lies just below
// it, so the expected value is 1; multiplying by 10 in double arithmetic would round to exactly
// 1.5 and give 2. 25.6 is 256 tenths, 0x100, whose low byte is 00. Infinity has no tenths to count
// and gives 00 as well.
INSTANTIATE_TEST_SUITE_P(Seconds, PexorWQ5TimeByte,
                         ::testing::Values(TimeCase{"point6Is06", 0.6, 0x06}, TimeCase{"point25Is03", 0.25, 0x03},
                                           TimeCase{"point15Is01", 0.15, 0x01}, TimeCase{"twentyFivePoint6Is00", 25.6, 0x00},
                                           TimeCase{"zeroIs00", 0.0, 0x00},
                                           TimeCase{"infinityIs00", std::numeric_limits<double>::infinity(), 0x00},
                                           TimeCase{"hugeKeepsItsLowByte", 1e300, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
    const char* name;
    // The builders can refuse a line, so the row keeps the whole result and the test checks for
    // success before it compares the text.
    platform::Result<Data> line;
    std::string text;
    friend void PrintTo(const LineCase& item, std::ostream* out) { *out << item.name; }
};

class PexorWQ5CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(PexorWQ5CommandLine, isTheLineWithItsLengthAndCrLf) {
    ASSERT_TRUE(GetParam().line.has_value()) << GetParam().line.error().localizedDescription();
    EXPECT_EQ(GetParam().line->utf8String(), GetParam().text + "\r\n");
}

// The length is worked out from the finished line: the read for E004 is 2 + 4 + 2 + 4 + 6 = 18
// characters, so 12. Numbers go out as hex, so 480 becomes 01E0 and a count of 16 becomes 10. The
// bank is sent one higher than passed, 2 as 03 and 1 as 02. A write counts its data in words of
// four digits, so AB000000 gives 02. An EPC is brought to 24 characters, by dropping from the
// front or adding zeros behind, and 0000 follows it.
INSTANTIATE_TEST_SUITE_P(
    Lines, PexorWQ5CommandLine,
    ::testing::Values(
        LineCase{"setModeOnButtonWithDefaults", Protocol::setModeLine(Protocol::ReadMode::onButton, 0, 0, 0.6, 0.6),
                 "$:12000E020000000606"},
        LineCase{"setModeOnCommandUhf", Protocol::setModeLine(Protocol::ReadMode::onCommand, 5, 2, 0.25, 0.15),
                 "$:12000E000502000301"},
        LineCase{"autoOff480", Protocol::autoOffLine(480), "$:0A000D01E0"},
        LineCase{"inventoryStartStandard1", Protocol::inventoryStartLine(1), "$:0800110A"},
        LineCase{"inventoryStartIso15693", Protocol::inventoryStartLine(2), "$:0800210A"},
        LineCase{"readOfBank2ForTagE004", Protocol::readDataLine(2, "E004", 2, 0, 16), "$:12002315E004030010"},
        LineCase{"tidReadForPc3000AndItsEpc",
                 Protocol::readDataLine(1, "3000E2000017221101441890ABCD", 1, 0, 4),
                 "$:2A0013153000E2000017221101441890ABCD020004"},
        LineCase{"writeOfTwoWordsAtWord1", Protocol::writeDataLine(1, "E004", 1, "AB000000"),
                 "$:1A001415E004030102AB000000"},
        LineCase{"epcOf26CharactersKeepsTheLast24", Protocol::epcWriteLine("FFE2000017221101441890ABCD"),
                 "$:24001215E2000017221101441890ABCD0000"},
        LineCase{"epcOf20CharactersIsPaddedTo24", Protocol::epcWriteLine("E2000017221101441890"),
                 "$:24001215E20000172211014418900000" "0000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PexorWQ5CommandLine, aLineThatWouldPassFFIsRefusedUnsent) {
    // The length field has two hex digits, so 255 is the limit. This write needs 2 + 4 + 2 + 240 +
    // 6 + 16 = 270 characters.
    const std::string longTag(240, 'A');
    const auto line = Protocol::writeDataLine(1, longTag, 0, std::string(16, '0'));
    ASSERT_FALSE(line.has_value());
    EXPECT_TRUE(TovoError::is(line.error(), TovoErrorCode::deviceInvalidParameter));
    // A read adds 14 characters to the tag: 241 + 14 = 255 just fits, and 242 makes 256, which is
    // refused.
    EXPECT_TRUE(Protocol::readDataLine(1, std::string(241, 'A'), 1, 0, 4).has_value()) << "FF itself fits";
    EXPECT_FALSE(Protocol::readDataLine(1, std::string(242, 'A'), 1, 0, 4).has_value());
    EXPECT_FALSE(Protocol::commandLine("$:0A00\xC3\xA9").has_value()) << "not ASCII";
}

struct SplitCase {
    const char* name;
    std::string buffer;
    std::vector<std::string> lines;
    // What must be left in the buffer after the call, not what was taken from it.
    std::string rest;
    friend void PrintTo(const SplitCase& item, std::ostream* out) { *out << item.name; }
};

class PexorWQ5SplitTagLines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PexorWQ5SplitTagLines, takesTheClosedReportAndKeepsTheRest) {
    Data buffer = Data::fromString(GetParam().buffer);
    std::vector<std::string> lines;
    // The call shortens buffer itself, so the rest can be compared only after it. The lines come
    // back without "$:" and without their line end.
    for (const auto& line : Protocol::splitTagLines(buffer)) {
        lines.push_back(line.utf8String());
    }
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_EQ(buffer.utf8String(), GetParam().rest);
}

// The marker "$:08000000" counts once its CR is there. Until then nothing is taken, not even the
// complete lines ahead of it, so a report comes out whole or not at all. The marker itself is
// removed and not returned as a line. In the first row "$:1200" behind it is the start of the next
// report and has to stay for its remaining bytes to join.
INSTANTIATE_TEST_SUITE_P(
    Buffers, PexorWQ5SplitTagLines,
    ::testing::Values(
        SplitCase{"twoLinesThenTheMarkerKeepTheNextReportsStart",
                  "$:1200000001E0040001\r\n$:1200000001E0040002\r\n$:08000000\r\n$:1200",
                  {"1200000001E0040001", "1200000001E0040002"}, "$:1200"},
        SplitCase{"markerWithoutItsCrLeavesTheBuffer", "$:1200000001E0040001\r\n$:08000000",
                  {}, "$:1200000001E0040001\r\n$:08000000"},
        SplitCase{"linesWithoutMarkerStay", "$:1200000001E0040001\r\n", {}, "$:1200000001E0040001\r\n"},
        SplitCase{"emptyBuffer", "", {}, ""},
        SplitCase{"leadingNoiseBeforeTheFirstStartIsDropped", "xx$:1200000001E0040001\r$:08000000\r",
                  {"1200000001E0040001"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Four hex digits make a word and a started word counts as whole, so 17 gives 5 and 6 gives 2.
// Zero gives 1, so a count of no words is not produced.
TEST(PexorWQ5Words, countAStartedWordAsWhole) {
    EXPECT_EQ(Protocol::words(16), 4);
    EXPECT_EQ(Protocol::words(17), 5);
    EXPECT_EQ(Protocol::words(1), 1);
    EXPECT_EQ(Protocol::words(0), 1);
    EXPECT_EQ(Protocol::words(6), 2);
    EXPECT_EQ(Protocol::words(10), 3);
}

}  // namespace
}  // namespace pexor_wq5_protocol_tests
}  // namespace tovo
