/*
 * Checks how Bluetooth UUIDs are parsed, printed and generated. A table of cases drives one
 * parameterised test that goes from text to UUID, to both printed forms and back again. Plain
 * tests cover the texts that must be refused and the random identifiers.
 */
#include "Platform/BleStack/BleUuid.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct FormCase {
    const char* name;
    const char* text;
    const char* uuidString;
    const char* fullString;
    // Length in bytes of the shortest form: 2, 4 or 16.
    size_t shortLength;
};

class BleUuidFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(BleUuidFormTest, ParsesAndPrintsTheShortestForm) {
    const auto& param = GetParam();
    auto uuid = BleUuid::fromString(param.text);
    // Stops the case here on a failed parse, because the lines below dereference the result.
    ASSERT_TRUE(uuid) << param.text;
    EXPECT_EQ(uuid->uuidString(), param.uuidString);
    EXPECT_EQ(uuid->fullString(), param.fullString);
    EXPECT_EQ(uuid->shortLength(), param.shortLength);
    // Both printed forms must parse back to an equal UUID, so printing loses nothing.
    EXPECT_EQ(BleUuid::fromString(uuid->uuidString()), uuid);
    EXPECT_EQ(BleUuid::fromFullString(uuid->fullString()), uuid);
}

// The case 0000FFFF shows that the value decides the form, not the length of the text: eight
// digits go in, and four digits and a short length of 2 come out.
INSTANTIATE_TEST_SUITE_P(
    Forms, BleUuidFormTest,
    ::testing::Values(FormCase{"sixteenBitsInLowerCase", "180d", "180D", "0000180D-0000-1000-8000-00805F9B34FB", 2},
                      FormCase{"fullFormOfSixteenBits", "0000180D-0000-1000-8000-00805f9b34fb", "180D",
                               "0000180D-0000-1000-8000-00805F9B34FB", 2},
                      FormCase{"thirtyTwoBits", "12345678", "12345678", "12345678-0000-1000-8000-00805F9B34FB", 4},
                      FormCase{"thirtyTwoBitsWithLeadingZeros", "0000FFFF", "FFFF", "0000FFFF-0000-1000-8000-00805F9B34FB",
                               2},
                      FormCase{"vendorSpecific128Bits", "6e400001-b5a3-f393-e0a9-e50e24dcca9e",
                               "6E400001-B5A3-F393-E0A9-E50E24DCCA9E", "6E400001-B5A3-F393-E0A9-E50E24DCCA9E", 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BleUuidTest, RejectsMalformedTexts) {
    for (const char* text : {"", "180", "18 0D", "180G", "12345", "6E400001B5A3F393E0A9E50E24DCCA9E",
                             "6E400001-B5A3-F393-E0A9-E50E24DCCA9", "6E400001-B5A3-F393-E0A9_E50E24DCCA9E"}) {
        EXPECT_FALSE(BleUuid::fromString(text)) << text;
    }
    // The full-form parser does not expand short texts, though fromString accepts this one.
    EXPECT_FALSE(BleUuid::fromFullString("180D"));
}

TEST(BleUuidTest, RandomIdentifiersAreVersionFourAndDistinct) {
    const auto a = BleUuid::random();
    const auto b = BleUuid::random();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.shortLength(), 16u);
    // Index 14 is the first digit of the third group (8 digits, a dash, 4 digits, a dash), where a
    // UUID carries its version.
    EXPECT_EQ(a.fullString()[14], '4');
}

} // namespace
} // namespace platform
