/*
 * Pins down how scanned identifiers are turned from hex into a display format and back, which
 * typed text a format accepts, and how names and raw numbers map to enumeration values. Each of
 * the three conversion functions has a table of cases: a struct holds one row, a parameterized
 * fixture runs the check per row, and a lambda builds the test name from text and format. Plain
 * tests then cover log lines, the round trip, lookups, frequency ranges and Bluetooth state texts.
 * The log test alone touches shared state, the log observer, and has to give it back.
 */
#include "Tovo/Sources/Helper.hpp"
#include "Tovo/Sources/Scans/NFCDataFormat.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/Scans/ScanDataType.hpp"
#include "Tovo/Sources/Scans/TagType.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Platform/Testing/CaseName.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace tovo {
namespace {

// Rows fill this by position. Input and expected are both strings, so a row with the two swapped
// still compiles and fails only when run.
struct HexCase {
    std::string input;
    ScanDataFormat format;
    std::string expected;
};

// Short, stable names for the test listing.
void PrintTo(const HexCase& c, std::ostream* os) { *os << description(c.format) << " " << c.input.substr(0, 12); }

class ConvertedHexToTest : public ::testing::TestWithParam<HexCase> {};

// The comparison is exact, so letter case counts: 0a1B must give 0A1B for hex and 0a1b for
// hexLowercase.
TEST_P(ConvertedHexToTest, GivesPostedText) {
    const auto& c = GetParam();
    EXPECT_EQ(convertedHexTo(c.input, c.format), c.expected);
}

// For ascii, each pair of digits is one character: zero bytes and unreadable pairs are left out,
// so 41004243 gives ABC and 41ZZ42 gives AB, and a last single digit is dropped. For dec, the
// whole input is one number of any length, and a bad digit or a space gives the text "failed to
// convert", while empty input stays empty. For decBytewise, each byte is written in decimal
// without padding or separator: 0A and 1B become 10 and 27, joined as 1027.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertedHexToTest,
    ::testing::Values(HexCase{"414243", ScanDataFormat::ascii, "ABC"}, HexCase{"41004243", ScanDataFormat::ascii, "ABC"},
                      HexCase{"41ZZ42", ScanDataFormat::ascii, "AB"}, HexCase{"41424", ScanDataFormat::ascii, "AB"},
                      HexCase{"E9", ScanDataFormat::ascii, "\u00e9"}, HexCase{"4", ScanDataFormat::ascii, ""},
                      HexCase{"FF", ScanDataFormat::dec, "255"},
                      HexCase{std::string(31, '0') + "1", ScanDataFormat::dec, "1"},
                      // 31 hex digits, far beyond 64 bits.
                      HexCase{"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", ScanDataFormat::dec, "21267647932558653966460912964485513215"},
                      HexCase{"GG", ScanDataFormat::dec, "failed to convert"},
                      HexCase{"1 2", ScanDataFormat::dec, "failed to convert"},
                      HexCase{"0A1B", ScanDataFormat::decBytewise, "1027"},
                      HexCase{"0102", ScanDataFormat::decBytewise, "12"},
                      HexCase{"0A1", ScanDataFormat::decBytewise, "10"}, HexCase{"0a1B", ScanDataFormat::hex, "0A1B"},
                      HexCase{"0a1B", ScanDataFormat::hexLowercase, "0a1b"},
                      HexCase{"0A1B", ScanDataFormat::rfidJournal2013, ""},
                      HexCase{"0a1B", ScanDataFormat::off, "0a1B"}, HexCase{"0a1B", ScanDataFormat::ndef, "0a1B"},
                      HexCase{"0a1B", ScanDataFormat::unchanged, "0a1B"}, HexCase{"", ScanDataFormat::dec, ""},
                      HexCase{"", ScanDataFormat::ascii, ""}),
    [](const auto& info) {
        // gtest refuses duplicate names within a suite, so the format is part of the name: 0a1B
        // appears with several formats. The longest input here has 32 digits, so the cut shortens
        // none of them.
        const auto& input = info.param.input;
        return platform::testing::caseName((input.empty() ? std::string("empty") : input.substr(0, 32)) + " to " +
                                           std::string(description(info.param.format)));
    });

// Six conversions must log just four lines: converting to hex and converting an empty input are
// silent. The lines are compared as a whole vector, so their order counts too.
TEST(ConvertedHexTo, LogsConversionsWithExactTexts) {
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) { lines.emplace_back(line); });
    convertedHexTo("4142", ScanDataFormat::ascii);
    convertedHexTo("FF", ScanDataFormat::dec);
    convertedHexTo("0A1B", ScanDataFormat::decBytewise);
    convertedHexTo("ab", ScanDataFormat::unchanged);
    convertedHexTo("ab", ScanDataFormat::hex);
    convertedHexTo("", ScanDataFormat::unchanged);
    // The observer holds a reference to the local vector, so it has to be removed before the test
    // returns; a later log line would otherwise write to a destroyed object.
    setLogObserver(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"[tovo] 4142 hex to ascii: AB", "[tovo] FF hex to dec: 255",
                                               "[tovo] 0A1B hex to dec bytewise: 1027",
                                               "[tovo] HEX ab to Unchanged: ab"}));
}

struct ConformsCase {
    std::string text;
    ScanDataFormat format;
    bool expected;
};

// gtest finds this overload through the namespace of its argument, so it must stay in the same
// namespace as the struct.
void PrintTo(const ConformsCase& c, std::ostream* os) { *os << description(c.format) << " " << c.text; }

class ConformsToTest : public ::testing::TestWithParam<ConformsCase> {};

// Empty text is refused for ascii and dec, and off refuses even plain digits. Letter case doesn't
// matter for hexLowercase, which takes 0A. The check is narrower than the conversion: E9 converts
// to an accented letter as ascii, yet that letter typed in is refused.
TEST_P(ConformsToTest, AcceptsTypedText) {
    const auto& c = GetParam();
    EXPECT_EQ(conformsTo(c.text, c.format), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, ConformsToTest,
                         ::testing::Values(ConformsCase{"", ScanDataFormat::ascii, false},
                                           ConformsCase{"", ScanDataFormat::dec, false},
                                           ConformsCase{"12", ScanDataFormat::dec, true},
                                           ConformsCase{"12", ScanDataFormat::decBytewise, true},
                                           ConformsCase{"12", ScanDataFormat::off, false},
                                           ConformsCase{"0a", ScanDataFormat::hex, true},
                                           ConformsCase{"0a", ScanDataFormat::hexLowercase, true},
                                           ConformsCase{"0A", ScanDataFormat::hexLowercase, true},
                                           ConformsCase{"0g", ScanDataFormat::hex, false},
                                           ConformsCase{"1a", ScanDataFormat::dec, false},
                                           ConformsCase{"\u00e9", ScanDataFormat::ascii, false},
                                           ConformsCase{"ab", ScanDataFormat::ascii, true}),
                         [](const auto& info) {
                             // The rows 0a and 0A for hexLowercase differ in case alone, so the
                             // text goes into the name as typed.
                             const auto& text = info.param.text;
                             return platform::testing::caseName((text.empty() ? std::string("empty") : text) + " as " +
                                                                std::string(description(info.param.format)));
                         });

struct BackCase {
    std::string text;
    ScanDataFormat format;
    std::string expected;
};

void PrintTo(const BackCase& c, std::ostream* os) { *os << description(c.format) << " " << c.text.substr(0, 12); }

class ConvertedToHexFromTest : public ::testing::TestWithParam<BackCase> {};

// A text that has no hex form gives an empty string, the same result as empty input, so callers
// can't tell the two apart by the result.
TEST_P(ConvertedToHexFromTest, GivesHex) {
    const auto& c = GetParam();
    // The full text is added to the message because the printed row is cut to 12 characters, where
    // 9223372036854775807 and 9223372036854775808 look alike.
    EXPECT_EQ(convertedToHexFrom(c.text, c.format), c.expected) << c.text;
}

// Here decBytewise encodes the characters of the text and doesn't undo the other direction: 0A1B
// became 1027, but 1027 gives 31303237. It writes lowercase and drops a non-ASCII character, where
// ascii writes uppercase and puts 00 in its place. For dec, the number must fit a signed 64-bit
// integer, so 7FFFFFFFFFFFFFFF is the largest result, and no leading zero is added: 10 gives the
// single digit A.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertedToHexFromTest,
    ::testing::Values(BackCase{"AB", ScanDataFormat::ascii, "4142"}, BackCase{"AB", ScanDataFormat::decBytewise, "4142"},
                      BackCase{"\n", ScanDataFormat::decBytewise, "0a"}, BackCase{"\n", ScanDataFormat::ascii, "0A"},
                      BackCase{"\r\n", ScanDataFormat::decBytewise, "0a"},
                      BackCase{"1027", ScanDataFormat::decBytewise, "31303237"},
                      BackCase{"A\u00e9", ScanDataFormat::ascii, "4100"},
                      BackCase{"A\u00e9", ScanDataFormat::decBytewise, "41"},
                      BackCase{"255", ScanDataFormat::dec, "FF"}, BackCase{"10", ScanDataFormat::dec, "A"},
                      BackCase{"+10", ScanDataFormat::dec, "A"}, BackCase{"0", ScanDataFormat::dec, "0"},
                      // A negative number has no identifier form; it must not
                      // come back as "-1", which reads as the byte 0x01.
                      BackCase{"-1", ScanDataFormat::dec, ""}, BackCase{"12a", ScanDataFormat::dec, ""},
                      BackCase{"9223372036854775808", ScanDataFormat::dec, ""},
                      BackCase{"9223372036854775807", ScanDataFormat::dec, "7FFFFFFFFFFFFFFF"},
                      BackCase{"ab", ScanDataFormat::hex, "AB"}, BackCase{"AB", ScanDataFormat::hexLowercase, "ab"},
                      BackCase{"ab", ScanDataFormat::rfidJournal2013, ""}, BackCase{"ab", ScanDataFormat::ndef, "ab"},
                      BackCase{"", ScanDataFormat::ascii, ""}),
    [](const auto& info) {
        // Line ends and signs are spelled out because gtest names can't hold them, and leaving
        // them out would make rows collide: +10 and 10 for dec, or CR LF and LF for decBytewise.
        std::string words = info.param.text.empty() ? "empty" : "";
        for (const char c : info.param.text) {
            words += c == '\r' ? std::string(" CR ") : c == '\n' ? std::string(" LF ") : c == '-' ? std::string(" minus ")
                     : c == '+' ? std::string(" plus ") : std::string(1, c);
        }
        return platform::testing::caseName(words + " from " + std::string(description(info.param.format)));
    });

// Each text is already in the form its format writes, otherwise it would come back changed: 0a1B
// as hex returns as 0A1B. For dec the path is 255 to FF to 255. The format decBytewise can't take
// part, since its joined decimals don't show where a byte ends.
TEST(ScanDataConversions, RoundTripsThroughHex) {
    const std::vector<std::pair<std::string, ScanDataFormat>> texts{
        {"Hello", ScanDataFormat::ascii}, {"255", ScanDataFormat::dec}, {"0A1B", ScanDataFormat::hex},
        {"0a1b", ScanDataFormat::hexLowercase}};
    for (const auto& [text, format] : texts) {
        EXPECT_EQ(convertedHexTo(convertedToHexFrom(text, format), format), text) << text;
    }
}

TEST(ScanDataEnumerations, TextsAndLookups) {
    EXPECT_EQ(scanDataFormat("Dec Bytewise"), ScanDataFormat::decBytewise);
    EXPECT_EQ(scanDataFormat("HEX (LOWERCASE)"), ScanDataFormat::hexLowercase);
    EXPECT_EQ(scanDataFormat("off"), ScanDataFormat::off);
    EXPECT_EQ(scanDataFormat("hexadecimal"), std::nullopt);
    // The explicit int64_t picks the lookup by raw number instead of the one by text.
    EXPECT_EQ(scanDataFormat(int64_t{9}), std::nullopt);
    EXPECT_EQ(tagType("HID Prox"), TagType::hidProx);
    // Tag types are matched with exact case, and so are the NFC formats below.
    EXPECT_EQ(tagType("hid prox"), std::nullopt);
    EXPECT_EQ(description(TagType::hitagMicro), "HITAG \u00b5");
    EXPECT_EQ(description(TagType::isonas), "Isonas");
    EXPECT_EQ(allTagTypes().size(), 52u);
    // With 52 tag types numbered from 0, 51 is the last raw value and 52 the first one refused.
    EXPECT_EQ(tagType(int64_t{52}), std::nullopt);
    EXPECT_EQ(nfcDataFormat("Little-endian"), NFCDataFormat::littleEndian);
    EXPECT_EQ(nfcDataFormat("little-endian"), std::nullopt);
    EXPECT_EQ(description(ScanDataType::csn), "CSN");
}

// The band follows from the position of the raw value, and the rows sit on the edges: 0 to 3
// unknown, 4 UHF, 5 to 24 HF, 25 to 51 LF. A tag type inserted in the middle would shift the later
// ones across these edges.
TEST(ScanDataEnumerations, FrequencyByRawRange) {
    const std::vector<std::pair<int64_t, Frequency>> cases{
        {0, Frequency::unknown}, {3, Frequency::unknown}, {4, Frequency::uhf}, {5, Frequency::hf},
        {24, Frequency::hf},     {25, Frequency::lf},     {51, Frequency::lf}};
    for (const auto& [raw, expected] : cases) {
        // The lookup result is dereferenced unchecked, so each raw value in the table has to be an
        // existing tag type.
        EXPECT_EQ(frequency(*tagType(raw)), expected) << raw;
    }
}

// The two state functions aren't interchangeable: state 4 is "Powered off" from one and "Powered
// Off" from the other. Numbers outside the known states, such as 9 or -1, give "unknown".
TEST(Helper, BluetoothStateTexts) {
    EXPECT_EQ(Helper::string(TagType::barcode), "Barcode");
    EXPECT_EQ(Helper::stringWithCbState(3), "Unauthorized");
    EXPECT_EQ(Helper::cbStateToString(3), "Unathorized");
    EXPECT_EQ(Helper::stringWithCbState(4), "Powered off");
    EXPECT_EQ(Helper::cbStateToString(4), "Powered Off");
    EXPECT_EQ(Helper::stringWithCbState(9), "unknown");
    EXPECT_EQ(Helper::cbStateToString(-1), "unknown");
}

}  // namespace
}  // namespace tovo
