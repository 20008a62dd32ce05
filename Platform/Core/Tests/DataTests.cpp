/*
 * Pins down how Data converts bytes to and from text, cuts, searches and edits them, and reads
 * integers out of them. Empty, negative and overflowing arguments are tested beside ordinary ones,
 * because the expected answer there is a clipped or empty result and not a failure. Many tests
 * loop over a table of cases and stream the input into the message, so that a failing row can be
 * told from the others. Every test builds its own buffers, so they can run in any order. Replacing
 * is additionally compared with a plain reference search on generated input.
 */
#include "Platform/Core/Data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace platform {
namespace {

Data hex(std::string_view text) {
    return Data::fromHex(text);
}

// The largest length or offset a caller can pass. Adding it to a positive offset would overflow a
// signed 64-bit integer, so the cases using it require the bounds to be worked out without that
// sum.
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();

// Digits are expected in upper case with two per byte, so 0x05 keeps its leading zero. The spaced
// form puts a space only between bytes, never at either end.
TEST(DataTest, HexRendering) {
    struct Case { Data data; std::string plain; std::string spaced; };
    const Case cases[] = {
        {{}, "", ""},
        {{0x05}, "05", "05"},
        {{0x0A, 0xFF}, "0AFF", "0A FF"},
        {{0x00, 0x10, 0xab}, "0010AB", "00 10 AB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.data.hexString(), c.plain);
        EXPECT_EQ(c.data.hexStringWithSpaces(), c.spaced);
    }
}

// Padding goes in front of the whole digit sequence, not before the last digit: "abc" reads as 0A
// BC, not AB 0C. A "0x" prefix has no special meaning. Its x is skipped but its 0 counts, so
// "0x1A" leaves the three digits 0, 1, A and gives 00 1A.
TEST(DataTest, FromHexSkipsNonDigitsAndPadsOddCounts) {
    struct Case { std::string_view text; Data expected; };
    const Case cases[] = {
        {"0a1B", {0x0A, 0x1B}},
        {"abc", {0x0A, 0xBC}},
        {"F", {0x0F}},
        {"12 34", {0x12, 0x34}},
        {"xyz", {}},
        {"", {}},
        {"0x1A", {0x00, 0x1A}},
        {"de:ad:BE:ef", {0xDE, 0xAD, 0xBE, 0xEF}},
        {"1\xC3\xA9" "2", {0x12}},  // é is skipped, not read as bytes
        {"gG12", {0x12}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Data::fromHex(c.text), c.expected) << c.text;
    }
}

TEST(DataTest, HexRoundTrip) {
    Data all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 256.
    for (int byte = 0; byte < 256; ++byte) {
        all.append(static_cast<uint8_t>(byte));
    }
    EXPECT_EQ(Data::fromHex(all.hexString()), all);
    // This direction works because fromHex skips the spaces between the bytes.
    EXPECT_EQ(Data::fromHex(all.hexStringWithSpaces()), all);
}

TEST(DataTest, Utf8StringRepairsIllFormedSequences) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case { Data data; std::string expected; };
    // The number of replacement characters matters as much as their place. E2 82 is a valid start
    // that breaks off, so it yields one, and the 41 after it survives. In F0 80 80 80 the second
    // byte is already impossible after F0, so nothing joins up and each of the four bytes yields
    // its own. A zero byte is ordinary text, which is why its expected string is built with an
    // explicit length of 3.
    const Case cases[] = {
        {{0x41, 0xFF, 0x42}, "A" + fffd + "B"},
        {{0x41, 0x00, 0x42}, std::string("A\0B", 3)},
        {{0xC3, 0xA9}, "\xC3\xA9"},
        {{0x41, 0xE2, 0x82}, "A" + fffd},                 // ends inside a sequence
        {{0xE2, 0x82, 0x41}, fffd + "A"},                 // maximal subpart is one replacement
        {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
        {{0xF0, 0x80, 0x80, 0x80}, fffd + fffd + fffd + fffd},  // overlong: each byte alone
        {{0xED, 0xA0, 0x80}, fffd + fffd + fffd},          // surrogate
        {{0xC0, 0xAF}, fffd + fffd},
        {{0xF4, 0x90, 0x80, 0x80}, fffd + fffd + fffd + fffd},  // above U+10FFFF
        {{0x80}, fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.data.utf8String(), c.expected) << c.data.hexString();
    }
}

// Unlike utf8String, this conversion repairs nothing: one ill-formed sequence makes the entire
// result absent. An empty buffer is still valid and gives an empty text, not an absent one. The
// surrogate pair D83D DE00 combines as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, whose UTF-8 form
// is F0 9F 98 80.
TEST(DataTest, StringInEncoding) {
    struct Case { Data data; StringEncoding encoding; std::optional<std::string> expected; };
    const Case cases[] = {
        {{0x41, 0x42}, StringEncoding::utf8, "AB"},
        {{0x41, 0xFF}, StringEncoding::utf8, std::nullopt},
        {{0xE2, 0x82}, StringEncoding::utf8, std::nullopt},
        {{0x41, 0x7F}, StringEncoding::ascii, "A\x7F"},
        {{0x41, 0x80}, StringEncoding::ascii, std::nullopt},
        {{0x41, 0xE9}, StringEncoding::isoLatin1, "A\xC3\xA9"},
        {{0x00, 0x41, 0x00, 0xE9}, StringEncoding::utf16BigEndian, "A\xC3\xA9"},
        {{0x41, 0x00, 0xE9, 0x00}, StringEncoding::utf16LittleEndian, "A\xC3\xA9"},
        {{0xD8, 0x3D, 0xDE, 0x00}, StringEncoding::utf16BigEndian, "\xF0\x9F\x98\x80"},
        {{0xD8, 0x3D}, StringEncoding::utf16BigEndian, std::nullopt},     // lone high surrogate
        {{0xDE, 0x00, 0x00, 0x41}, StringEncoding::utf16BigEndian, std::nullopt},  // lone low surrogate
        {{0x00, 0x41, 0x00}, StringEncoding::utf16BigEndian, std::nullopt},  // odd length
        {{}, StringEncoding::utf16LittleEndian, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.data.string(c.encoding), c.expected) << c.data.hexString();
    }
}

TEST(DataTest, AppendAndConstruction) {
    Data data = Data::fromString("AB");
    data.append("\xC3\xA9");
    // The explicit type selects the single-byte append; the zero must land in the buffer as a byte
    // and not end it like a C string.
    data.append(uint8_t{0x00});
    data.append(Data{0x01, 0x02});
    EXPECT_EQ(data, (Data{0x41, 0x42, 0xC3, 0xA9, 0x00, 0x01, 0x02}));
    const uint8_t raw[] = {1, 2, 3};
    EXPECT_EQ(Data(raw, 3).bytes(), (std::vector<uint8_t>{1, 2, 3}));
    // One zero byte is content: emptiness depends on the count of bytes, not on their values.
    EXPECT_TRUE(Data{0}.isNotEmpty());
    EXPECT_FALSE(Data().isNotEmpty());
    EXPECT_EQ(Data(raw, 3).bytes(), (std::vector<uint8_t>{1, 2, 3}));
    // Ordering is lexicographic by byte, and a buffer that is a prefix of another sorts before it.
    EXPECT_LT((Data{1, 2}), (Data{1, 3}));
    EXPECT_LT((Data{1}), (Data{1, 0}));
}

TEST(DataTest, SubdataFromLength) {
    const Data three{0x01, 0x02, 0x03};
    const Data four{0x01, 0x02, 0x03, 0x04};
    // The buffer is held by reference, so three and four must be declared before the table and
    // outlive it.
    struct Case { const Data& data; int64_t from; int64_t length; Data expected; };
    // The result is the overlap of the window with the buffer. From -1 with length 3 the window
    // covers positions -1, 0 and 1, so only the first two bytes remain. Starting at the smallest
    // int64 with the largest length, the window ends at -1, still before the buffer, and the
    // result is empty. A negative length is empty too.
    const Case cases[] = {
        {three, 3, 1, {}},
        {three, 1, int64Max, {0x02, 0x03}},
        {three, 0, 0, {}},
        {three, 0, -1, {}},
        {four, 1, 10, {0x02, 0x03, 0x04}},
        {four, 1, 2, {0x02, 0x03}},
        {four, 10, 2, {}},
        // A window starting before the buffer keeps what lies inside it.
        {four, -1, 3, {0x01, 0x02}},
        {four, -5, 3, {}},
        {four, -2, int64Max, {0x01, 0x02, 0x03, 0x04}},
        {four, std::numeric_limits<int64_t>::min(), int64Max, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.data.subdata(c.from, c.length), c.expected) << c.from << " " << c.length;
    }
}

// Both bounds are inclusive, so 1...2 is two bytes and 0...3 is all four. Either bound may lie
// outside the buffer: 3...9 keeps only the last byte, and -2...0 only the first.
TEST(DataTest, SubdataInClosedRangeClipsOutsideRanges) {
    const Data four{0x01, 0x02, 0x03, 0x04};
    struct Case { int64_t first; int64_t last; Data expected; };
    const Case cases[] = {
        {1, 2, {0x02, 0x03}},
        {0, 3, {0x01, 0x02, 0x03, 0x04}},
        {2, 1, {}},  // first = last + 1: the empty range
        {-2, 0, {0x01}},
        {3, 9, {0x04}},
        {4, 9, {}},
        {-5, -1, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(four.subdataIn(c.first, c.last), c.expected) << c.first << "..." << c.last;
    }
}

// An empty pattern is never found here, unlike with the standard library's starts_with, which
// accepts it. Callers that may hold an empty pattern get false from all three methods.
TEST(DataTest, PrefixSuffixContains) {
    const Data data = Data::fromString("ABCD");
    EXPECT_TRUE(data.hasPrefix(Data::fromString("AB")));
    EXPECT_TRUE(data.hasPrefix("ABCD"));
    EXPECT_FALSE(data.hasPrefix("ABCDE"));
    EXPECT_FALSE(data.hasPrefix(Data()));
    EXPECT_FALSE(data.hasPrefix(""));
    EXPECT_TRUE(data.hasSuffix("CD"));
    EXPECT_FALSE(data.hasSuffix("BC"));
    EXPECT_FALSE(data.hasSuffix(Data()));
    EXPECT_TRUE(data.contains("BC"));
    EXPECT_FALSE(data.contains("CB"));
    EXPECT_FALSE(data.contains(Data()));

    const Data accented = Data::fromString("\xC3\xA9" "A");
    EXPECT_FALSE(accented.hasPrefix("\xC3\xA9"));  // not ASCII, even though the bytes are there
    EXPECT_FALSE(accented.hasSuffix("\xC3\xA9" "A"));
    EXPECT_FALSE(accented.contains("\xC3\xA9"));
    // The same two bytes passed as Data do match: the ASCII condition applies to text patterns
    // only, while Data patterns are compared byte by byte.
    EXPECT_TRUE(accented.hasPrefix(Data{0xC3, 0xA9}));
}

// Ranges are half-open, and a result counts from the start of the buffer, not of the searched
// range: searching 1..8 gives 3..5. Anchored demands a match exactly at the range's start, or at
// its end when combined with backwards. With backwards in 0..7 the occurrence at 6..8 sticks out
// of the range, so the one at 3..5 is the last that counts.
TEST(DataTest, RangeOfWithOptions) {
    const Data data = Data::fromString("abXabXab");
    using R = Data::Range;
    struct Case {
        std::string_view pattern;
        Data::SearchOptions options;
        std::optional<R> in;
        std::optional<R> expected;
    };
    const Case cases[] = {
        {"ab", 0, std::nullopt, R{0, 2}},
        {"ab", Data::backwards, std::nullopt, R{6, 8}},
        {"ab", 0, R{1, 8}, R{3, 5}},
        {"ab", Data::backwards, R{0, 7}, R{3, 5}},
        {"ab", Data::anchored, R{1, 8}, std::nullopt},
        {"ab", Data::anchored, R{3, 8}, R{3, 5}},
        {"ab", Data::anchored | Data::backwards, std::nullopt, R{6, 8}},
        {"ab", Data::anchored | Data::backwards, R{0, 7}, std::nullopt},
        {"Xa", 0, R{0, 3}, std::nullopt},  // the match must lie wholly inside the range
        {"ab", 0, R{0, 100}, R{0, 2}},     // a range past the end is cut to it
        {"ab", 0, R{5, 3}, std::nullopt},
        {"", 0, std::nullopt, std::nullopt},
        {"\xC3\xA9", 0, std::nullopt, std::nullopt},
        {"zz", 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = data.range(c.pattern, c.options, c.in);
        // Presence is compared first and the ranges only when both exist, so a mismatch is
        // reported without dereferencing an empty optional.
        EXPECT_EQ(found.has_value(), c.expected.has_value()) << c.pattern << " " << c.options;
        if (found && c.expected) {
            EXPECT_EQ(*found, *c.expected) << c.pattern << " " << c.options;
        }
    }
}

// After a match, counting goes on behind it: in 61 61 61 the pattern 61 61 matches at 0, and the
// one byte left from position 2 cannot match again. An empty pattern counts as 0.
TEST(DataTest, CountOfCountsNonOverlapping) {
    struct Case { Data data; Data pattern; int64_t expected; };
    const Case cases[] = {
        {{0x61, 0x61, 0x61}, {0x61, 0x61}, 1},
        {{0x61, 0x61, 0x61, 0x61}, {0x61, 0x61}, 2},
        {{0x61, 0x62, 0x61}, {0x61}, 2},
        {{0x61}, {}, 0},
        {{}, {0x61}, 0},
        {{0x61}, {0x61, 0x61}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.data.countOf(c.pattern), c.expected) << c.data.hexString() << " / " << c.pattern.hexString();
    }
}

// Separators at the start, at the end or side by side produce no empty pieces, so a buffer of
// separators alone gives an empty list. A longer separator must match as a whole: with 0D 0A, the
// lone 0D at the end stays part of its piece. An empty separator splits nothing and returns the
// buffer as the one piece.
TEST(DataTest, ComponentsDropEmptyPieces) {
    struct Case { Data data; Data separator; std::vector<Data> expected; };
    const Case cases[] = {
        {{0x2C, 0x41, 0x2C, 0x2C, 0x42, 0x2C}, {0x2C}, {{0x41}, {0x42}}},
        {{0x41, 0x42}, {0x2C}, {{0x41, 0x42}}},
        {{0x41, 0x42}, {}, {{0x41, 0x42}}},
        {{}, {0x2C}, {}},
        {{0x2C, 0x2C}, {0x2C}, {}},
        {{0x41, 0x0D, 0x0A, 0x42, 0x0D}, {0x0D, 0x0A}, {{0x41}, {0x42, 0x0D}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.data.components(c.separator), c.expected) << c.data.hexString();
    }
}

TEST(DataTest, ComponentsWithTextSeparator) {
    EXPECT_EQ(Data::fromString("a,b").components(","), (std::vector<Data>{{0x61}, {0x62}}));
    EXPECT_EQ(Data().components(","), std::vector<Data>{});
    // A separator that cannot be ASCII leaves the buffer whole, even an empty one.
    EXPECT_EQ(Data().components("\xC3\xA9"), std::vector<Data>{Data()});
    // The separator's bytes do occur in this buffer, yet it stays in one piece, because a
    // non-ASCII text separator is not searched for at all.
    EXPECT_EQ(Data::fromString("a\xC3\xA9" "b").components("\xC3\xA9"),
              std::vector<Data>{Data::fromString("a\xC3\xA9" "b")});
}

TEST(DataTest, Replacing) {
    struct Case { Data data; Data pattern; Data replacement; Data expected; };
    // In the first row 61 61 62 62 becomes 61 61 62 after one step; the new 61 and the remaining
    // 62 match again, giving 61 61. In the second, 61 61 61 62 shrinks through 61 61 62 and 61 62
    // to 62. The first row with a longer replacement shows the other rule: its result begins with
    // 61 62 61, which is the pattern, and is left alone. The last row, where pattern and
    // replacement are equal, must return at all and leave the bytes unchanged.
    const Case cases[] = {
        // A replacement that forms a new occurrence with its neighbours is replaced again.
        {{0x61, 0x61, 0x62, 0x62}, {0x61, 0x62}, {0x61}, {0x61, 0x61}},
        {{0x61, 0x61, 0x61, 0x62}, {0x61, 0x62}, {0x62}, {0x62}},
        {{0x01, 0x02, 0x01, 0x02}, {0x02}, {0x03, 0x04}, {0x01, 0x03, 0x04, 0x01, 0x03, 0x04}},
        {{0x01, 0x02}, {}, {0x03}, {0x01, 0x02}},
        {{0x01, 0x02}, {0x05}, {0x03}, {0x01, 0x02}},
        {{0x01, 0x02, 0x01}, {0x01}, {}, {0x02}},
        // Equal lengths still re-scan: 61 62 -> 62 61 bubbles every 62 forward.
        {{0x61, 0x61, 0x62}, {0x61, 0x62}, {0x62, 0x61}, {0x62, 0x61, 0x61}},
        // A longer replacement could be found again for ever, whether it holds
        // the pattern or only forms it with its neighbours; the search goes
        // on after it instead.
        {{0x61, 0x61, 0x62, 0x61}, {0x61, 0x62, 0x61}, {0x62, 0x61, 0x61, 0x62}, {0x61, 0x62, 0x61, 0x61, 0x62}},
        {{0x61, 0x62, 0x61}, {0x61}, {0x61, 0x61}, {0x61, 0x61, 0x62, 0x61, 0x61}},
        {{0x61, 0x62}, {0x61, 0x62}, {0x78, 0x61, 0x62}, {0x78, 0x61, 0x62}},
        {{0x61, 0x62}, {0x61, 0x62}, {0x61, 0x62}, {0x61, 0x62}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.data.replacing(c.pattern, c.replacement), c.expected)
            << c.data.hexString() << " " << c.pattern.hexString() << "->" << c.replacement.hexString();
    }
}

// Replacing resumes its search a little before the last match instead of at
// the start; for replacements that are not longer than the pattern it must
// give exactly what searching from the start every time gives.
TEST(DataTest, ReplacingMatchesSearchingFromTheStart) {
    // The reference takes its bytes by value because it edits them in place. It ends only if the
    // replacement is no longer than the pattern and differs from it: a shorter one shrinks the
    // buffer at each step, and one of equal length moves the bytes in one lexicographic direction.
    auto fromTheStart = [](std::vector<uint8_t> bytes, const std::vector<uint8_t>& pattern,
                           const std::vector<uint8_t>& replacement) {
        for (;;) {
            const auto found = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
            if (found == bytes.end()) {
                return Data(bytes);
            }
            // The position is kept as an offset, since the erase invalidates the iterator.
            const auto at = found - bytes.begin();
            bytes.erase(found, found + static_cast<std::ptrdiff_t>(pattern.size()));
            bytes.insert(bytes.begin() + at, replacement.begin(), replacement.end());
        }
    };
    // A fixed seed makes each run test the same inputs, so a failure can be repeated. The
    // arithmetic is unsigned, where wrapping around is well defined.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        // The upper half is used because the low bits of such a generator repeat after short
        // periods.
        return (seed >> 16) % bound;
    };
    auto randomBytes = [&](size_t length) {
        std::vector<uint8_t> bytes(length);
        for (auto& byte : bytes) {
            // Only two byte values occur, which makes matches frequent, and so also the new
            // matches that form across the edge of a replacement.
            byte = static_cast<uint8_t>(0x61 + next(2));
        }
        return bytes;
    };
    for (int round = 0; round < 2000; ++round) {
        const auto pattern = randomBytes(1 + next(3));
        // The length runs from 0 to the pattern's own length, which keeps the reference loop
        // finite and includes plain deletion.
        const auto replacement = randomBytes(next(static_cast<uint32_t>(pattern.size()) + 1));
        // With equal pattern and replacement the reference would find the same match for ever.
        if (replacement == pattern) {
            continue;
        }
        const auto bytes = randomBytes(next(16));
        EXPECT_EQ(Data(bytes).replacing(Data(pattern), Data(replacement)), fromTheStart(bytes, pattern, replacement))
            << Data(bytes).hexString() << " " << Data(pattern).hexString() << "->" << Data(replacement).hexString();
    }
}

// The order of bytes in the argument has no effect: the set 0D 0A also removes 0A 0D. Trimming
// stops at the first byte outside the set from either end, so the 0D between 41 and 42 stays. An
// empty set removes nothing.
TEST(DataTest, RemoveAllAndTrimmingTreatTheArgumentAsASet) {
    const Data crlf{0x0D, 0x0A};
    EXPECT_EQ((Data{0x41, 0x0D, 0x42, 0x0D}).removeAll({0x0D}), (Data{0x41, 0x42}));
    EXPECT_EQ((Data{0x41, 0x0A, 0x0D, 0x42}).removeAll(crlf), (Data{0x41, 0x42}));
    EXPECT_EQ((Data{0x41, 0x0D}).removeAll({}), (Data{0x41, 0x0D}));
    EXPECT_EQ((Data{0x0D, 0x0A, 0x41, 0x0D, 0x42, 0x0A}).trimming(crlf), (Data{0x41, 0x0D, 0x42}));
    EXPECT_EQ(crlf.trimming(crlf), Data());
    EXPECT_EQ(Data().trimming(crlf), Data());
    EXPECT_EQ((Data{0x0D, 0x41}).trimming({}), (Data{0x0D, 0x41}));
}

// Bytes 20 to 7E appear as themselves, and others as two hex digits in brackets. Asking for names
// changes only the control codes and 7F; 80 and FF have none and keep their digits. The space
// stays a space even with names, although asciiCode knows it as sp.
TEST(DataTest, ReadableString) {
    struct Case { Data data; std::string plain; std::string named; };
    const Case cases[] = {
        {{0x41, 0x0D, 0x0A, 0xFF}, "A[0D][0A][FF]", "A[CR][LF][FF]"},
        {{0x00, 0x7F, 0x80}, "[00][7F][80]", "[NUL][DEL][80]"},
        {{0x20, 0x7E}, " ~", " ~"},
        {{0x02, 0x19, 0x11}, "[02][19][11]", "[STX][EOM][DC1]"},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.data.readableString(), c.plain);
        EXPECT_EQ(c.data.readableString(false), c.plain);
        EXPECT_EQ(c.data.readableString(true), c.named);
    }
}

TEST(DataTest, AsciiCodeCoversControlCodesSpaceAndDelete) {
    for (int raw = 0; raw < 256; ++raw) {
        const auto code = Data::asciiCode(static_cast<uint8_t>(raw));
        // Codes exist for 0x00 to 0x20 and for 0x7F, 34 values in all; the loop covers every byte,
        // so a code added outside them would fail here.
        EXPECT_EQ(code.has_value(), raw <= 0x20 || raw == 0x7F) << raw;
        if (code) {
            EXPECT_EQ(static_cast<int>(*code), raw);
        }
    }
    EXPECT_EQ(Data::name(Data::AsciiCode::eom), "eom");
    EXPECT_EQ(static_cast<int>(Data::AsciiCode::eom), 0x19);
    EXPECT_EQ(static_cast<int>(Data::AsciiCode::us), 0x1F);
    EXPECT_EQ(Data::name(Data::AsciiCode::sp), "sp");
    EXPECT_EQ(Data::name(Data::AsciiCode::del), "del");
}

// The offset counts bytes, not elements, and need not be a multiple of the integer's size: the
// 16-bit read at 1 takes 02 03.
TEST(DataTest, GetInteger) {
    const Data data{0x01, 0x02, 0x03};
    EXPECT_EQ(data.getInteger<uint16_t>(0, Endianness::bigEndian), 0x0102);
    EXPECT_EQ(data.getInteger<uint16_t>(0, Endianness::littleEndian), 0x0201);
    EXPECT_EQ(data.getInteger<uint16_t>(1, Endianness::bigEndian), 0x0203);
    EXPECT_EQ(data.getInteger<uint8_t>(2, Endianness::littleEndian), 0x03);
    const Data negative{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(negative.getInteger<int64_t>(0, Endianness::littleEndian), -2);
    // The cast is needed because 0xFEFF is the int 65279, while the same 16 bits read as int16_t
    // are -257.
    EXPECT_EQ(negative.getInteger<int16_t>(0, Endianness::bigEndian), static_cast<int16_t>(0xFEFF));
    EXPECT_EQ((Data{0x12, 0x34, 0x56, 0x78}).getInteger<uint32_t>(0, Endianness::bigEndian), 0x12345678u);
}

// The bytes are all FF so that a partial read would show up as a non-zero result. A 16-bit read at
// 2 has just one byte available and gives 0, not that byte's value. As 0 is also a legitimate
// reading, callers that must tell the two apart have to check the length themselves.
TEST(DataTest, GetIntegerOutsideTheBufferReadsZero) {
    const Data data{0xFF, 0xFF, 0xFF};
    EXPECT_EQ(data.getInteger<uint16_t>(2, Endianness::bigEndian), 0);
    EXPECT_EQ(data.getInteger<uint16_t>(-1, Endianness::bigEndian), 0);
    EXPECT_EQ(data.getInteger<uint32_t>(0, Endianness::bigEndian), 0u);
    EXPECT_EQ(data.getInteger<uint8_t>(int64Max, Endianness::bigEndian), 0);
    EXPECT_EQ(Data().getInteger<uint8_t>(0, Endianness::bigEndian), 0);
}

TEST(DataTest, HashFollowsEquality) {
    // The two equal buffers are built in different ways, from a byte list and from hex text, so
    // the hash may depend on the content only.
    EXPECT_EQ(std::hash<Data>{}(Data{1, 2}), std::hash<Data>{}(hex("0102")));
}

} // namespace
} // namespace platform
