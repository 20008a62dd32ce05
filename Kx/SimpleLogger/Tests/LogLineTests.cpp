/*
 * Checks the exact text that logformat builds: whole log lines, character counts and time stamps.
 * A table of cases runs through logformat::line with one fixed wall time, so a difference in a
 * single space or byte fails. The padding rests on counting characters as a reader sees them,
 * which is why the counting is also tested alone. The stamps follow the process time zone, so the
 * tests that compare them set the zone first. In builds with the address sanitizer, one more test
 * bounds the memory used to pad a long line.
 */
#include "Kx/SimpleLogger/LogFormat.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/SimpleLogger/Tests/TemporaryFolder.hpp"
#include "Platform/Core/Tests/AllocationCounter.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace kx {
namespace {

// 2026-03-04 05:06:07.089 in the local zone of the test process (UTC).
constexpr double kWallTime = 1'772'600'767.089;

// Stamps are written in local time, so the expected texts hold only once TZ is set and tzset has
// made the C library read it. The zone is set before each test and not put back, so a test may
// change it without spoiling the next one that uses this fixture.
class UtcZone : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// One call of logformat::line and the full text it must give, including the closing line break.
struct LineCase {
    const char* name;
    std::string message;
    std::string file;
    std::string function;
    uint64_t line;
    std::string expected;
};

// UtcZone already derives from Test, so only the parameter half of TestWithParam is mixed in here.
class LogLineFormat : public UtcZone, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LogLineFormat, MatchesTheExactLayout) {
    const auto& c = GetParam();
    EXPECT_EQ(logformat::line(c.message, c.file, c.function, c.line, kWallTime), c.expected);
}

std::string spaces(size_t count) {
    return std::string(count, ' ');
}

std::string repeated(std::string_view text, size_t count) {
    std::string out;
    for (size_t index = 0; index < count; ++index) out += text;
    return out;
}

// Messages are padded with spaces to 80 characters before the " | ", and longer ones are written
// whole. Nine characters get 71 spaces, 79 get one and 80 get none. The count is of visible
// characters, not bytes: the family emoji takes 18 bytes but still gets 79 spaces. A CR LF pair
// counts as one, so "a\nb\r\nc" is five characters and gets 75. Of the file path, just the part
// after the last slash is kept.
INSTANTIATE_TEST_SUITE_P(
    Examples, LogLineFormat,
    ::testing::Values(
        LineCase{"NineCharacters", "123456789", "/src/Kx/App/Main.swift", "run()", 42,
                 "[05:06:07.089] 123456789" + spaces(71) + " | run() (Main.swift: 42)\n"},
        LineCase{"EmptyMessage", "", "Main.cpp", "f", 1, "[05:06:07.089] " + spaces(80) + " | f (Main.cpp: 1)\n"},
        LineCase{"EmptyFile", "m", "", "f", 7, "[05:06:07.089] m" + spaces(79) + " | f (: 7)\n"},
        LineCase{"FileWithoutSlash", "m", "Plain.cpp", "f", 7, "[05:06:07.089] m" + spaces(79) + " | f (Plain.cpp: 7)\n"},
        LineCase{"Exactly80", std::string(80, 'x'), "a/b.c", "g", 3, "[05:06:07.089] " + std::string(80, 'x') + " | g (b.c: 3)\n"},
        LineCase{"Exactly79", std::string(79, 'x'), "a/b.c", "g", 3,
                 "[05:06:07.089] " + std::string(79, 'x') + "  | g (b.c: 3)\n"},
        LineCase{"LongMessageIsNotCut", std::string(200, 'y'), "b.c", "g", 18446744073709551615ull,
                 "[05:06:07.089] " + std::string(200, 'y') + " | g (b.c: 18446744073709551615)\n"},
        LineCase{"CombiningAccentCountsOnce", "e\xCC\x81", "b.c", "g", 1,
                 "[05:06:07.089] e\xCC\x81" + spaces(79) + " | g (b.c: 1)\n"},
        LineCase{"FamilyEmojiCountsOnce", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "b.c",
                 "g", 1,
                 "[05:06:07.089] \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7" + spaces(79) +
                     " | g (b.c: 1)\n"},
        // Only the start of a long message is counted, unless it is too
        // few characters to tell: marks on a letter are one character.
        LineCase{"LongNonAsciiMessageIsNotPadded", repeated("\xC3\xA9", 3000), "b.c", "g", 1,
                 "[05:06:07.089] " + repeated("\xC3\xA9", 3000) + " | g (b.c: 1)\n"},
        LineCase{"LongMessageOfFewCharactersIsPadded", "e" + repeated("\xCC\x81", 3000) + "x", "b.c", "g", 1,
                 "[05:06:07.089] e" + repeated("\xCC\x81", 3000) + "x" + spaces(78) + " | g (b.c: 1)\n"},
        LineCase{"LineBreaksKept", "a\nb\r\nc", "b.c", "g", 1, "[05:06:07.089] a\nb\r\nc" + spaces(75) + " | g (b.c: 1)\n"},
        LineCase{"TabKept", "a\tb", "b.c", "g", 1, "[05:06:07.089] a\tb" + spaces(77) + " | g (b.c: 1)\n"},
        // The padding counts the escaped text, as it stands in the file.
        LineCase{"ZeroPaddingEscaped", std::string("ID\0\0", 4), "b.c", "g", 1,
                 "[05:06:07.089] ID[00][00]" + spaces(70) + " | g (b.c: 1)\n"},
        LineCase{"OtherControlBytesEscaped", "\x02" "A\x03\x1B\x7F", "b.c", "g", 1,
                 "[05:06:07.089] [02]A[03][1B][7F]" + spaces(63) + " | g (b.c: 1)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CountCase {
    std::string text;
    size_t count;
};

// The order of the bytes matters: CR LF is one cluster, while LF CR is two. The last case has two
// marks on the "a", which join it, and then a "z", so four code points count as two.
TEST(CharacterCount, CountsGraphemeClusters) {
    const CountCase cases[] = {
        {"", 0},
        {"abc", 3},
        {"\r\n", 1},
        {"\n\r", 2},
        {"\xC3\xA9", 1},                              // precomposed é
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},      // flag: two regional indicators
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},      // thumbs up with skin tone
        {"a\xCC\x81\xCC\x82z", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logformat::characterCount(c.text), c.count) << c.text;
    }
}

#if defined(__SANITIZE_ADDRESS__)
using platform::testing::AllocationCounter;

// The cloud client's reply lines are 128 KiB, and not ASCII once cut: their
// padding is found from their start, without a UTF-16 copy of the whole
// line, which takes four times its length.
TEST(LogLineMemory, ALongLineIsPaddedWithoutACopyOfIt) {
    std::string message;
    while (message.size() < 128 * 1024) message += "Roster-\xC3\xA9t\xC3\xA9.zip ";
    std::string line;
    // Room for the whole line is taken before counting starts, so the growth of the output does
    // not show up in the peak.
    line.reserve(message.size() + 256);
    // The break iterator is made once per thread.
    logformat::appendLine(line, "\xC3\xA9", "a.c", "f", 1, kWallTime);
    // Drops the warm-up line but leaves the reserved room in use for the measured call.
    line.clear();
    int64_t peak = 0;
    {
        AllocationCounter counter;
        logformat::appendLine(line, message, "a.c", "f", 1, kWallTime);
        peak = counter.peak();
    }
    // Just the message and what follows it are compared, since this test does not set the time
    // zone. Finding " | " directly after the message also shows that no padding was added.
    EXPECT_NE(line.find(message + " | f (a.c: 1)\n"), std::string::npos);
    // The limit is half the size of the message, so even a single plain copy of it would fail.
    EXPECT_LT(peak, 64 * 1024);
}
#endif

TEST_F(UtcZone, TimeStampsCutMilliseconds) {
    EXPECT_EQ(logformat::timeOfDay(kWallTime), "05:06:07.089");
    // Rounding would carry .9999 into the next second and give 05:06:08.000; the digits past the
    // millisecond are cut instead.
    EXPECT_EQ(logformat::timeOfDay(1'772'600'767.9999), "05:06:07.999");
    EXPECT_EQ(logformat::fileNameStamp(kWallTime), "2026-03-04 05-06-07-089");
    EXPECT_EQ(logformat::day(kWallTime), "2026/03/04");
}

// Tokyo is nine hours ahead of UTC, so 05:06 becomes 14:06 on the same day. Ten hours later it is
// 00:06 there, and the date has moved on to the 5th although it is still the 4th in UTC.
TEST_F(UtcZone, TimeStampFollowsLocalZone) {
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    EXPECT_EQ(logformat::fileNameStamp(kWallTime), "2026-03-04 14-06-07-089");
    EXPECT_EQ(logformat::day(kWallTime + 10 * 3600), "2026/03/05");
}

}  // namespace
}  // namespace kx
