/*
 * Pins how a PacsProfile cuts a window of bits, the PAC, out of card data and writes it as hex.
 * The start bit and length set the window, and short groups of bits are padded on the left. apply
 * adds the choice of profile: it takes the first in the list with the wanted bit count, and throws
 * if there is none or its window does not fit.
 */
#include "Tovo/Sources/Scans/PacsProfile.hpp"

#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Sources/TovoError.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovo {
namespace pacs_profile_tests {
namespace {

using platform::Data;

// startBit counts from 0 at the high bit of the first byte. pac is nullopt where the window does
// not fit in the data.
struct PacCase {
    std::string name;
    Data data;
    int startBit;
    int length;
    std::optional<std::string> pac;
};

class PacsProfilePacTest : public ::testing::TestWithParam<PacCase> {};

TEST_P(PacsProfilePacTest, CutsThePacOutOfTheBitString) {
    const auto& param = GetParam();
    EXPECT_EQ(PacsProfile(static_cast<int>(param.data.size() * 8), param.startBit, param.length).getPac(param.data),
              param.pac);
}

// Bits 4 to 11 of 01 02 are 0001 0000, giving 10. The first five bits of A8 are 10101, padded to
// 0001 0101, giving 15. Three bytes hold 24 bits, so a window of 16 from bit 9 ends at 25 and is
// refused, while one from bit 8 ends exactly at 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacsProfilePacTest,
    ::testing::Values(PacCase{"whole two bytes", Data{0x01, 0x02}, 0, 16, "0102"},
                      PacCase{"eight bits across the byte border", Data{0x01, 0x02}, 4, 8, "10"},
                      PacCase{"five bits padded on the left", Data{0xA8}, 0, 5, "15"},
                      PacCase{"window one bit past the end", Data{0x01, 0x02, 0x03}, 9, 16, std::nullopt},
                      PacCase{"window ending at the last bit", Data{0x01, 0x02, 0x03}, 8, 16, "0203"}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

struct BinaryCase {
    std::string binary;
    std::string hex;
};

class PacsProfileHexTest : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(PacsProfileHexTest, GroupsOfFourBitsBecomeHexDigits) {
    EXPECT_EQ(PacsProfile::hexString(GetParam().binary), GetParam().hex);
}

// 100000 is padded to 0010 0000 and gives 20. A group holding anything but 0 and 1 gives no digit
// while its neighbours stay: 0000 x010 1010 becomes 0A.
INSTANTIATE_TEST_SUITE_P(Cases, PacsProfileHexTest,
                         ::testing::Values(BinaryCase{"", ""}, BinaryCase{"1111", "F"}, BinaryCase{"10x1", ""},
                                           BinaryCase{"100000", "20"}, BinaryCase{"0000x0101010", "0A"}),
                         [](const auto& info) {
                             return "Binary" + platform::testing::caseName(info.param.binary.empty() ? "empty"
                                                                                                     : info.param.binary);
                         });

// Gives the text of the error that apply throws. If apply returns, the test is marked as failed
// and an empty text comes back.
std::string pacsProfileFailure(const std::vector<PacsProfile>& profiles, const Data& data, int bitCount) {
    try {
        PacsProfile::apply(profiles, data, bitCount);
    } catch (const platform::Error& error) {
        EXPECT_TRUE(TovoError::is(error, TovoErrorCode::other));
        return TovoError::from(error)->errorDescription();
    }
    ADD_FAILURE() << "no error";
    return {};
}

TEST(PacsProfileApply, TheFirstProfileOfTheBitCountDecides) {
    // Bits 1 to 32 are ones and all others are zero, so the result shows which window was cut.
    const Data data{0x7F, 0xFF, 0xFF, 0xFF, 0x80};
    EXPECT_EQ(PacsProfile::apply(PacsProfile::defaults(), data, 37), "FFFFFF");
    std::vector<PacsProfile> moved = PacsProfile::defaults();
    // Entry 5 is the first 37-bit profile. Without it a later one decides: 7FFFF8 is twenty ones
    // and three zeros, which is bits 13 to 35.
    moved.erase(moved.begin() + 5);
    EXPECT_EQ(PacsProfile::apply(moved, data, 37), "7FFFF8");
}

TEST(PacsProfileApply, FailuresNameTheCredential) {
    // The window needs 9 + 16 = 25 bits and three bytes hold 24, so a profile is found but cannot
    // be used. The other two calls find no profile and get the other message.
    EXPECT_EQ(pacsProfileFailure({{26, 9, 16}}, Data{1, 2, 3}, 26),
              "Unable to get PAC data.\nInvalid PAC Profile setting for 26-bit credential.");
    EXPECT_EQ(pacsProfileFailure(PacsProfile::defaults(), Data{1, 2, 3, 4, 5}, 34),
              "PAC profile for 34-bit credential not found.");
    EXPECT_EQ(pacsProfileFailure({}, Data{1}, 8), "PAC profile for 8-bit credential not found.");
}

TEST(PacsProfileCoding, RoundTripsAndRefusesMissingOrMistypedKeys) {
    const PacsProfile profile(26, 9, 16);
    EXPECT_EQ(profile.description(), "PACS 26-bit");
    EXPECT_EQ(profile.details(), "Start bit: 9, Bit count: 16");
    EXPECT_EQ(PacsProfile::decode(profile.encode()), profile);
    EXPECT_NE(PacsProfile(26, 9, 17), profile);
    auto missing = *profile.encode().asDictionary();
    missing.erase("length");
    EXPECT_FALSE(PacsProfile::decode(platform::Value(missing)).has_value());
    auto mistyped = *profile.encode().asDictionary();
    mistyped["startBit"] = "9";
    EXPECT_FALSE(PacsProfile::decode(platform::Value(mistyped)).has_value());
}

TEST(PacsProfileDefaults, TenProfilesInTheirOrder) {
    const auto defaults = PacsProfile::defaults();
    ASSERT_EQ(defaults.size(), 10u);
    EXPECT_EQ(defaults.front(), PacsProfile(26, 9, 16));
    EXPECT_EQ(defaults.back(), PacsProfile(56, 33, 22));
    // The order is part of the contract, since apply stops at the first match.
    EXPECT_EQ(PacsProfile::defaults(), defaults);
}

TEST(PacsProfileBits, EachByteGivesEightDigits) {
    // Leading zeros are kept; without them every start bit after this byte would shift.
    EXPECT_EQ(Data{0x0A}.bitStrings(), std::vector<std::string>{"00001010"});
    EXPECT_TRUE(Data().bitStrings().empty());
}

}  // namespace
}  // namespace pacs_profile_tests
}  // namespace tovo
