// A Pexor command's answer among the scanner's readings, sorted by the
// family's rule as the link sorts each arrival: readings framed by STX and
// ETX stay on the reading path, whole and in their place, the other bytes
// are the answer once the command accepts them.

#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Sources/Internal/Pexor/PexorAnswerRule.hpp"
#include "Tovo/Tests/Transports/AnswerTaking.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tovo {
namespace pexor_answer_rule_tests {
namespace {

using platform::Data;

bool anyAnswer(const Data& answer) {
    return !answer.empty();
}

bool versionAnswer(const Data& answer) {
    return answer.utf8String().find("BT:") != std::string::npos;
}

struct RuleCase {
    std::string name;
    PexorAnswerRule::Accepts accepts;
    // The reading path's bytes as the first arrival comes.
    std::string buffer;
    // Whether a reading begun ahead of those bytes is still open.
    bool readingOpen;
    std::vector<std::string> arrivals;
    std::optional<std::string> answer;
    // Everything the reading path gets, the bytes held when the attempt
    // ends without its answer included.
    std::string onward;
    friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

class PexorAnswerRuleSorting : public ::testing::TestWithParam<RuleCase> {};

TEST_P(PexorAnswerRuleSorting, KeepsTheReadingsInPlaceAndTakesTheAnswer) {
    const auto& c = GetParam();
    PexorAnswerRule rule(c.accepts, [open = c.readingOpen] { return open; });
    const auto taken = answer_taking::takeText(rule, c.buffer, c.arrivals);
    EXPECT_EQ(taken.answer, c.answer);
    EXPECT_EQ(taken.onward, c.onward);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, PexorAnswerRuleSorting,
    ::testing::Values(
        RuleCase{"an ACK alone", anyAnswer, "", false, {"\x06"}, "\x06", ""},
        RuleCase{"a reading and the ACK in one arrival", anyAnswer, "", false, {"\x02LIVE\x03\x06"}, "\x06",
                 "\x02LIVE\x03"},
        RuleCase{"the ACK and a reading in one arrival", anyAnswer, "", false, {"\x06\x02LIVE\x03"}, "\x06",
                 "\x02LIVE\x03"},
        RuleCase{"a reading cut, the ACK after its end", anyAnswer, "", false, {"\x02LI", "VE\x03\x06"}, "\x06",
                 "\x02LIVE\x03"},
        RuleCase{"a reading begun on the reading path", anyAnswer, "\x02LI", false, {"VE\x03\x06"}, "\x06",
                 "VE\x03"},
        RuleCase{"a reading begun ahead of the link's buffer", anyAnswer, "", true, {"V", "E\x03\x06"}, "\x06",
                 "VE\x03"},
        RuleCase{"the rest of a reading begun ahead in one arrival", anyAnswer, "", true, {"VE\x03\x06"}, "\x06",
                 "VE\x03"},
        RuleCase{"a reading begun ahead, its rest partly in the buffer", anyAnswer, "V", true, {"E\x03\x06"}, "\x06",
                 "E\x03"},
        RuleCase{"a reading ended in the buffer", anyAnswer, "\x02" "AB\x03", true, {"\x06"}, "\x06", ""},
        RuleCase{"an answer in pieces, taken once accepted", versionAnswer, "", false,
                 {"Ver. = 1.2 ", "BT:V3b\r"}, "Ver. = 1.2 BT:V3b\r", ""},
        RuleCase{"a reading cuts an answer not yet accepted", versionAnswer, "", false,
                 {"Ver. ", "\x02LIVE\x03", "BT:V3b\r"}, "BT:V3b\r", "Ver. \x02LIVE\x03"},
        RuleCase{"an answer never accepted goes on as the attempt ends", versionAnswer, "", false,
                 {"\x02LIVE\x03", "Ver. = 1.2\r"}, std::nullopt, "\x02LIVE\x03Ver. = 1.2\r"}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

}  // namespace
}  // namespace pexor_answer_rule_tests
}  // namespace tovo
