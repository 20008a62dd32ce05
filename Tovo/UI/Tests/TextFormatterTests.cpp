/*
 * Checks the two text formatters, for hexadecimal and for whole numbers, first as plain functions
 * on strings and then as validators on a QLineEdit. They treat a bad edit differently: the hex
 * formatter offers a cleaned text that replaces what was typed, while the integer formatter turns
 * down a stray letter and the field keeps its old content. One case type and one naming function
 * serve both parameter tables.
 */
#include "Tovo/UI/HexStringFormatter.hpp"
#include "Tovo/UI/IntStringFormatter.hpp"

#include "Kx/UI/Tests/QtTestMain.hpp"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <string>

namespace tovo {
namespace text_formatter_tests {
namespace {

struct TextCase {
    std::string name;
    std::string input;
    std::string expected;
};

// GoogleTest accepts letters, digits and underscores in case names and wants them unique within a
// suite, so the table names are written that way.
std::string caseName(const ::testing::TestParamInfo<TextCase>& info) {
    return info.param.name;
}

class HexStringFormatterNormalizeTest : public ::testing::TestWithParam<TextCase> {};

// Both entry points must give the same text, so a stored value matches what the field shows.
TEST_P(HexStringFormatterNormalizeTest, CleansTheText) {
    EXPECT_EQ(HexStringFormatter::normalizedHexString(GetParam().input), GetParam().expected);
    EXPECT_EQ(HexStringFormatter::objectValue(GetParam().input), GetParam().expected);
}

// Grouping appears when the input has a space: "0a1b" stays one run, while "abc def" is regrouped
// to AB CD EF. Pairs are counted from the right, so the three digits of "a bc" give A BC. In
// "0x1G" the x and the G go and both digits stay, which leaves 01.
INSTANTIATE_TEST_SUITE_P(Hex, HexStringFormatterNormalizeTest,
                         ::testing::Values(TextCase{"LowerCaseTurnsUpper", "0a1b", "0A1B"},
                                           TextCase{"SpacedPairsKeepTheirGrouping", "0a 1b", "0A 1B"},
                                           TextCase{"SixDigitsWithASpaceGroupInPairs", "abc def", "AB CD EF"},
                                           TextCase{"AnOddCountPutsTheShortGroupFirst", "a bc", "A BC"},
                                           TextCase{"NonHexCharactersAreDropped", "0x1G", "01"},
                                           TextCase{"EmptyStaysEmpty", "", ""},
                                           TextCase{"OnlySpacesGiveEmpty", "   ", ""}),
                         caseName);

TEST(HexStringFormatterTest, APartialTextOffersTheCleanedTextAndRefusesWhenItDiffers) {
    auto lower = HexStringFormatter::isPartialStringValid("0a");
    // Not valid here means that the typed text differs from its cleaned form, even if just in
    // case; the replacement comes along with the refusal.
    EXPECT_FALSE(lower.valid);
    EXPECT_EQ(lower.newEditingString, "0A");
    EXPECT_EQ(lower.errorDescription, "String is not HEX");
    auto clean = HexStringFormatter::isPartialStringValid("AB CD");
    EXPECT_TRUE(clean.valid);
    EXPECT_EQ(clean.errorDescription, std::nullopt);
    EXPECT_TRUE(HexStringFormatter::isPartialStringValid("").valid);
    EXPECT_EQ(HexStringFormatter::string(std::nullopt), std::nullopt);
}

TEST(HexStringFormatterTest, AFieldShowsWhatTheUserTypesInUpperCase) {
    testApplication();
    QLineEdit field;
    auto* formatter = new HexStringFormatter(&field);
    field.setValidator(formatter);
    (void)formatter;
    // Three digits regroup to "0 A1". The b typed at the end makes four, and the whole text is
    // regrouped to "0A 1B", so a space can move while typing.
    field.insert("0a 1");
    EXPECT_EQ(field.text().toStdString(), "0 A1");
    field.insert("b");
    EXPECT_EQ(field.text().toStdString(), "0A 1B");
}

class IntStringFormatterDisplayTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(IntStringFormatterDisplayTest, ShowsTheDigitsWithoutLeadingZeros) {
    EXPECT_EQ(IntStringFormatter::string(GetParam().input), GetParam().expected);
}

// Zeros are stripped down to the last digit, so "000" shows 0 and not an empty text.
INSTANTIATE_TEST_SUITE_P(Int, IntStringFormatterDisplayTest,
                         ::testing::Values(TextCase{"LeadingZerosGo", "0042", "42"}, TextCase{"ZeroStaysZero", "0", "0"},
                                           TextCase{"AllZerosShowOneZero", "000", "0"},
                                           TextCase{"OtherCharactersAreDropped", "1a2", "12"}),
                         caseName);

TEST(IntStringFormatterTest, ARefusedEditKeepsTheFieldAndAnObjectThatIsNoTextShowsZero) {
    auto refused = IntStringFormatter::isPartialStringValid("12a");
    EXPECT_FALSE(refused.valid);
    EXPECT_EQ(refused.errorDescription, "String is not int");
    // No replacement is offered for a stray letter, unlike leading zeros, where "007" comes back
    // as "7".
    EXPECT_EQ(refused.newEditingString, std::nullopt);
    EXPECT_EQ(IntStringFormatter::isPartialStringValid("007").newEditingString, "7");
    // The object keeps its leading zeros; they are removed for display.
    EXPECT_EQ(IntStringFormatter::objectValue("0042"), "0042");
    EXPECT_EQ(IntStringFormatter::string(std::nullopt), "0");

    testApplication();
    QLineEdit field;
    auto* formatter = new IntStringFormatter(&field);
    field.setValidator(formatter);
    field.insert("12");
    // The refused letter leaves 12 in the field, and the reason stays readable through
    // lastError().
    field.insert("a");
    EXPECT_EQ(field.text().toStdString(), "12");
    EXPECT_EQ(formatter->lastError(), "String is not int");
}

}  // namespace
}  // namespace text_formatter_tests
}  // namespace tovo
