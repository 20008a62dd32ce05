/*
 * Checks the table of completion words and the lookup that offers entries for a partly typed word.
 * The table test pins the size and the one entry checked as doubled; the parameterized cases pin
 * which entries come back and in what order, including inputs that get no offer.
 */
#include "Platform/AppleScript/CompletionWords.hpp"
#include "Platform/Testing/CaseName.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(CompletionWordsTest, TableHasAllEntriesWithTheDoubledOne) {
    auto all = CompletionWords::all();
    EXPECT_EQ(all.size(), 183u);
    // The double entry is intended: the case for "li" expects it to be offered twice.
    EXPECT_EQ(std::count(all.begin(), all.end(), "list folder"), 2);
    EXPECT_EQ(std::count(all.begin(), all.end(), "the|0"), 1);
}

struct CompletionCase {
    const char* partial;
    std::vector<std::string_view> expected;
};

class CompletionTest : public ::testing::TestWithParam<CompletionCase> {};

// Code point order puts capitals before small letters, so "choose URL" precedes "choose
// application", and "the|0" follows "then" because the bar sorts after letters.
TEST_P(CompletionTest, OffersMatchingEntriesInCodePointOrder) {
    EXPECT_EQ(CompletionWords::completions(GetParam().partial), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Editor, CompletionTest,
    ::testing::Values(
        CompletionCase{"se", {"second", "set", "seventh"}},
        CompletionCase{"ch", {"character", "characters", "choose URL", "choose application", "choose color", "choose file",
                              "choose file name", "choose folder", "choose from list", "choose remote application"}},
        CompletionCase{"th", {"that", "the clipboard", "then", "the|0", "third", "through", "thru"}},
        CompletionCase{"li", {"linefeed", "list", "list folder", "list folder"}},
        CompletionCase{"Ap", {"AppleScript"}},
        CompletionCase{"ap", {"apart from", "application"}},
        CompletionCase{"s", {}},
        CompletionCase{"é", {}},
        CompletionCase{"zz", {}}),
    [](const auto& info) {
        const std::string partial = info.param.partial;
        const bool capital = !partial.empty() && partial[0] >= 'A' && partial[0] <= 'Z';
        // Keeps the names for "Ap" and "ap" apart by more than the case of a letter.
        return testing::caseName("starting with " + std::string(capital ? "capital " : "") + partial);
    });

}  // namespace
}  // namespace platform
