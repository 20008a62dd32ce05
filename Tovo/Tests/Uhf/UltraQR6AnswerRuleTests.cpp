// Which line of what arrives while a Glacio Ultra-QR6 command waits is its
// answer, as the link's taker sorts the arrivals by the reader's answer
// rule: every other byte goes on to the reading path in its place.

#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Sources/Internal/UltraQR6/UltraQR6AnswerRule.hpp"
#include "Tovo/Tests/Transports/AnswerTaking.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tovo {
namespace ultra_qr6_answer_rule_tests {
namespace {

struct QR6RuleCase {
    std::string name;
    // The reading path's bytes when the command's first arrival comes.
    std::string buffer;
    std::vector<std::string> arrivals;
    std::optional<std::string> answer;
    friend void PrintTo(const QR6RuleCase& c, std::ostream* os) { *os << c.name; }
};

class UltraQR6AnswerRuleTake : public ::testing::TestWithParam<QR6RuleCase> {};

TEST_P(UltraQR6AnswerRuleTake, TakesTheAnswerLineAndLeavesEveryOtherByteInItsPlace) {
    const auto& item = GetParam();
    UltraQR6AnswerRule rule;
    answer_taking::expectOnlyTheAnswerTaken(rule, item.buffer, item.arrivals, item.answer);
}

const std::string tagLine = "$:120022003000E2001111\r\n";
const std::string closingLine = "$:080000\r\n";
const std::string refusal = "$:06000C\r\n";

INSTANTIATE_TEST_SUITE_P(
    Arrivals, UltraQR6AnswerRuleTake,
    ::testing::Values(
        QR6RuleCase{"tag lines and the closing line are no answer", "", {tagLine + closingLine + refusal}, refusal},
        QR6RuleCase{"a line cut short by another line start is no answer", "",
                    {"$:0E0000AB" + tagLine + closingLine + refusal}, refusal},
        QR6RuleCase{"the rest of a line the buffer ends inside is no answer", "$:0600", {"0C\r\n" + refusal},
                    refusal},
        QR6RuleCase{"a dollar last in an arrival waits for the byte after it", "", {"ab$", ":06000C\r\n"}, refusal},
        QR6RuleCase{"a line ended by its LF alone is no answer", "", {"$:06000C\n" + refusal}, refusal},
        QR6RuleCase{"a line short of its length field is no answer", "", {"$:0E0000AB\r\n" + refusal}, refusal},
        QR6RuleCase{"no answer comes and every byte goes on", "$:12", {"0022003000E2001111\r\n$:0600"},
                    std::nullopt}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

}  // namespace
}  // namespace ultra_qr6_answer_rule_tests
}  // namespace tovo
