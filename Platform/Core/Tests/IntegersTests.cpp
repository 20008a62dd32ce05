/*
 * Checks the helpers that turn integers into bytes, hex, binary and characters, and those that
 * read bits, digits and numbers back. Much of it concerns width and sign: the type of the argument
 * decides how many bytes are written and which bits exist. The byte tests write with dataOf and
 * read with getInteger in the same byte order, so the two must agree.
 */
#include "Platform/Core/Integers.hpp"
#include "Platform/Core/Value.hpp"

#include <cctype>
#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(IntegersTest, DataOfWritesEveryByteInOrder) {
    EXPECT_EQ(dataOf(uint16_t{0x1234}, Endianness::bigEndian), (Data{0x12, 0x34}));
    EXPECT_EQ(dataOf(uint16_t{0x1234}, Endianness::littleEndian), (Data{0x34, 0x12}));
    EXPECT_EQ(dataOf(uint8_t{0xAB}, Endianness::bigEndian), (Data{0xAB}));
    // Negative numbers are written in two's complement, so -2 fills the upper bytes with FF.
    EXPECT_EQ(dataOf(int32_t{-2}, Endianness::bigEndian), (Data{0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(dataOf(uint32_t{0x01020304}, Endianness::littleEndian), (Data{0x04, 0x03, 0x02, 0x01}));
}

TEST(IntegersTest, DataOfRoundTripsThroughGetInteger) {
    const int64_t values[] = {0, 1, -1, 0x0102030405060708, std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::max()};
    for (const auto value : values) {
        for (const auto order : {Endianness::bigEndian, Endianness::littleEndian}) {
            const Data data = dataOf(value, order);
            // The read below needs all eight bytes, so a wrong size ends the test first.
            ASSERT_EQ(data.size(), 8u);
            EXPECT_EQ(data.getInteger<int64_t>(0, order), value);
        }
    }
    EXPECT_EQ(dataOf(uint16_t{0xBEEF}, Endianness::bigEndian).getInteger<uint16_t>(0, Endianness::bigEndian), 0xBEEF);
}

TEST(IntegersTest, LowByteData) {
    EXPECT_EQ(lowByteData(uint16_t{0x1234}), (Data{0x34}));
    EXPECT_EQ(lowByteData(uint8_t{0xFF}), (Data{0xFF}));
    EXPECT_EQ(lowByteData(-1), (Data{0xFF}));
}

TEST(IntegersTest, IsSet) {
    EXPECT_TRUE(isSet(uint8_t{0x80}, 7));
    EXPECT_FALSE(isSet(uint8_t{0x80}, 6));
    // A bit number outside the type's width answers false. Shifting by such an amount could be
    // undefined in C++, so the range has to be checked before the shift.
    EXPECT_FALSE(isSet(uint8_t{0xFF}, 8));
    EXPECT_FALSE(isSet(uint8_t{0xFF}, -1));
    EXPECT_TRUE(isSet(int8_t{-128}, 7));
    EXPECT_TRUE(isSet(uint64_t{1} << 63, 63));
    EXPECT_FALSE(isSet(~uint64_t{0}, 64));
    EXPECT_TRUE(isSet(uint16_t{0x0100}, 8));
}

TEST(IntegersTest, HexPadsToWholeBytes) {
    EXPECT_EQ(hex(uint8_t{0x5}), "05");
    EXPECT_EQ(hex(uint16_t{0x1a2}), "01a2");
    EXPECT_EQ(hex(uint8_t{0xab}), "ab");
    // An int is four bytes wide, yet zero gives one byte of digits: leading zero bytes are dropped
    // and at least one byte stays.
    EXPECT_EQ(hex(0), "00");
    EXPECT_EQ(hex(uint8_t{0x0F}), "0f");
    EXPECT_EQ(hex(uint16_t{0x100}), "0100");
    // Negative values show their bit pattern at the type's width.
    EXPECT_EQ(hex(int8_t{-1}), "ff");
    EXPECT_EQ(hex(int16_t{-2}), "fffe");
}

TEST(IntegersTest, HexWithDigitsPadsOrCuts) {
    struct Case { uint32_t value; int64_t digits; bool upper; std::string expected; };
    // Cutting keeps the low digits, so 0x1234 at two digits is 34. A digit count of zero or less
    // gives empty text.
    const Case cases[] = {
        {0x1234, 2, true, "34"},
        {0x1234, 6, true, "001234"},
        {0xABC, 2, false, "bc"},
        {0xABC, 3, true, "ABC"},
        {0xab, 2, true, "AB"},
        {0x5, 2, true, "05"},
        {0x1234, 0, true, ""},
        {0x1234, -3, true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.value, c.digits, c.upper), c.expected) << c.value << " " << c.digits;
    }
    // The value is taken at its own width before padding: -1 as int8_t is FF, then zeros fill up
    // to four digits. Sign extension would give FFFF.
    EXPECT_EQ(hex(int8_t{-1}, 4, true), "00FF");
}

TEST(IntegersTest, BinaryAsciiCharAndHexDigits) {
    EXPECT_EQ(binary(0x0A), "00001010");
    EXPECT_EQ(binary(0x00), "00000000");
    EXPECT_EQ(binary(0xFF), "11111111");
    EXPECT_EQ(asciiChar(0x41), "A");
    // The byte is taken as the code point U+00E9, which needs two bytes in UTF-8.
    EXPECT_EQ(asciiChar(0xE9), "\xC3\xA9");
    // Built by count because a "\0" literal converted to a string would stop at the terminator and
    // be empty.
    EXPECT_EQ(asciiChar(0x00), std::string(1, '\0'));
    EXPECT_EQ(asciiChar(0xFF), "\xC3\xBF");
    for (int byte = 0; byte < 256; ++byte) {
        const bool expected = std::string_view("0123456789ABCDEFabcdef").find(static_cast<char>(byte)) !=
                                  std::string_view::npos && byte != 0;
        EXPECT_EQ(isHexDigit(static_cast<uint8_t>(byte)), expected) << byte;
        const auto digits = std::string_view("0123456789abcdef");
        const auto lower = static_cast<char>(std::tolower(byte));
        // The position in the lower-case digit list is the expected value: 'C' becomes 'c', found
        // at 12. Bytes that are no digit expect -1.
        const int value = expected ? static_cast<int>(digits.find(lower)) : -1;
        EXPECT_EQ(hexDigitValue(static_cast<uint32_t>(byte)), value) << byte;
    }
    // Characters beyond one byte never alias a digit by truncation.
    EXPECT_EQ(hexDigitValue(0x130), -1);
    EXPECT_EQ(hexDigitValue(0xFF10), -1);
    EXPECT_EQ(nullByte, 0x00);
}

TEST(IntegersTest, Uint16FromNumber) {
    struct Case { std::optional<Value> value; std::optional<uint16_t> expected; };
    // Numbers wrap modulo 65536 and lose their fraction: 70000 - 65536 = 4464, -1 becomes 65535
    // and 12.9 becomes 12. Text, data and null are not converted, even when the text looks like a
    // number.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {Value("12"), std::nullopt},
        {Value(), std::nullopt},
        {Value(Data{0x01, 0x02}), std::nullopt},
        {Value(65535), uint16_t{65535}},
        {Value(-1), uint16_t{65535}},
        {Value(70000), uint16_t{4464}},
        {Value(12.9), uint16_t{12}},
        {Value(true), uint16_t{1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uint16FromNumber(c.value), c.expected);
        // The same case goes in as a pointer, where null stands for the absent value.
        EXPECT_EQ(uint16FromNumber(c.value ? &*c.value : nullptr), c.expected);
    }
}

} // namespace
} // namespace platform
