// Which line of what arrives while a WQ5 command waits is its answer, as the
// link's taker sorts the arrivals by the readers' answer rule: every other
// byte goes on to the reading path in its place.

#include "Tovo/Sources/Internal/WQ5/WQ5AnswerRule.hpp"
#include "Tovo/Tests/Transports/AnswerTaking.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovo {
namespace wq5_answer_rule_tests {
namespace {

struct RuleCase {
    const char* name;
    // The reading path's bytes when the command's first arrival comes.
    std::string buffer;
    std::vector<std::string> arrivals;
    std::optional<size_t> payload;
    std::optional<std::string> answer;
    friend void PrintTo(const RuleCase& item, std::ostream* out) { *out << item.name; }
};

class WQ5AnswerRuleTake : public ::testing::TestWithParam<RuleCase> {};

TEST_P(WQ5AnswerRuleTake, takesTheAnswerLineAndLeavesEveryOtherByteInItsPlace) {
    const auto& item = GetParam();
    WQ5AnswerRule rule(item.payload);
    answer_taking::expectOnlyTheAnswerTaken(rule, item.buffer, item.arrivals, item.answer);
}

const std::string firstTag = "$:140400013000E2001111\r\n";
const std::string secondTag = "$:140400013000E2002222\r\n";
const std::string marker = "$:08000000\r\n";
const std::string good = "$:08040000\r\n";

INSTANTIATE_TEST_SUITE_P(
    Arrivals, WQ5AnswerRuleTake,
    ::testing::Values(
        RuleCase{"aTagLineOfAReportTheBufferOpenedIsNoAnswer", firstTag, {secondTag + marker + good}, std::nullopt,
                 good},
        RuleCase{"theRestOfATagLineTheBufferEndsInsideOpensTheReport", "$:1404000130",
                 {"00E2001111\r\n" + secondTag + marker + good}, std::nullopt, good},
        RuleCase{"withNoReportOpenATagLineAnswersACommandOfUnknownPayload", "", {secondTag}, std::nullopt,
                 secondTag},
        RuleCase{"theEndMarkerClosesTheReport", firstTag + marker, {secondTag}, std::nullopt, secondTag},
        RuleCase{"aTagLineOfAnotherPayloadThanTheAnswersIsNoAnswer", "",
                 {secondTag + marker + "$:160400E28011052000BBBB\r\n"}, 16, "$:160400E28011052000BBBB\r\n"},
        RuleCase{"aLineShortOfItsLengthFieldIsNoAnswer", "", {"$:0A000012\r\n" + good}, std::nullopt, good},
        RuleCase{"textsAndLinesThatBeginNoLineStartGoOn", "", {"hello\r\n$x", "\r\nw$:0604\r\n" + good},
                 std::nullopt, good},
        RuleCase{"anAnswerEndedByItsLfAlone", "", {"$:08040000\n"}, std::nullopt, "$:08040000\n"},
        RuleCase{"theLfOfTheAnswersCrLfGoesOnWhenItComesLater", "", {"$:08040000\r", "\n" + firstTag},
                 std::nullopt, "$:08040000\r"},
        RuleCase{"noAnswerComesAndEveryByteGoesOn", "$:14", {"0400013000E2001111\r\n$:0804"}, std::nullopt,
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wq5_answer_rule_tests
}  // namespace tovo
