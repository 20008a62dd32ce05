// The KQV/KQB/Wex readers' answer rule under the link's taker: what arrives
// while a command waits is cut into the reader's messages, the command's
// answer goes to the command and every other byte on, in its place.

#include "Tovo/Peers/Kqv/KqvReaderPeer.hpp"
#include "Tovo/Sources/Internal/Wex/WexAnswerRule.hpp"
#include "Tovo/Tests/Transports/AnswerTaking.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovo {
namespace wex_answer_rule_tests {
namespace {

using platform::Data;
using A = AVPPacket::AttributeType;
using C = AVPPacket::CommandCode;

const Data abortAnswer{0x00, 0x00, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00};
const Data notificationHeader{0x00, 0x00, 0x00, 0x08};

Data report(const std::string& epc) {
    return peers::KqvReaderPeer::report(epc);
}

// A command with a chosen id, made without taking one from the counter.
WexMessage command(int64_t id) {
    WexMessage message(WexMessage::MessageType::response, id,
                       {AVPPacket::withWord(A::commandName, static_cast<uint16_t>(C::getPower))});
    message.messageType = WexMessage::MessageType::command;
    return message;
}

Data response(int64_t id) {
    return WexMessage(WexMessage::MessageType::response, id,
                      {AVPPacket::withWord(A::commandName, static_cast<uint16_t>(C::getPower)),
                       AVPPacket::withDword(A::powerGet, 400), AVPPacket::withWord(A::resultCode, 0)})
        .bytes();
}

using answer_taking::Taken;

// Feeds `stream` cut at `cuts` to a taker over the reading path's `buffer`.
Taken take(WexAnswerRule& rule, const Data& stream, const std::vector<size_t>& cuts, const Data& buffer = {}) {
    std::vector<Data> arrivals;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (const size_t end : ends) {
        if (end <= from || end > stream.size()) {
            continue;
        }
        arrivals.push_back(stream.subdata(static_cast<int64_t>(from), static_cast<int64_t>(end - from)));
        from = end;
    }
    return answer_taking::take(rule, buffer, arrivals);
}

struct StreamCase {
    const char* name;
    bool abort;
    // The bytes ahead of the answer and behind it; the answer is the abort's
    // or the response to command 7.
    Data ahead;
    Data behind;
};

class WexAnswerRuleStreams : public ::testing::TestWithParam<StreamCase> {};

// Every cut of the stream into two or three reads: the answer is taken
// whole, and what is around it goes on, in order.
TEST_P(WexAnswerRuleStreams, takeTheAnswerHoweverTheReadsCutIt) {
    const auto& row = GetParam();
    const Data answer = row.abort ? abortAnswer : response(7);
    const Data stream = row.ahead + answer + row.behind;
    const Taken expected{row.ahead + row.behind, answer};
    for (size_t first = 0; first < stream.size(); ++first) {
        for (size_t second = first; second < stream.size(); ++second) {
            WexAnswerRule rule(row.abort ? *WexMessage::abort() : command(7));
            ASSERT_EQ(take(rule, stream, {first, second}), expected) << "cut at " << first << " and " << second;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WexAnswerRuleStreams,
    ::testing::Values(
        StreamCase{"abortBetweenReports", true, report("E2003401"), report("E2003402")},
        StreamCase{"abortBetweenNotifications", true, notificationHeader + report("E2003401"),
                   notificationHeader + report("E2003402")},
        StreamCase{"abortBehindStrayBytes", true, Data{0xAA, 0x00, 0x80} + report("E2003401"),
                   Data{0x00, 0x01, 0x12}},
        StreamCase{"abortBehindAResponse", true, response(3), report("E2003402")},
        StreamCase{"responseBetweenReports", false, report("E2003401"), report("E2003402")},
        StreamCase{"responseBehindAnotherResponse", false, notificationHeader + report("E2003401") + response(8),
                   response(9)},
        StreamCase{"responseBehindStrayBytes", false, Data{0x00, 0x01, 0x00, 0x07, 0xFF}, Data{0x80}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every report ends with the pair that answers the abort; a pair that ends a
// report is never the answer, however the reads cut it.
TEST(WexAnswerRule, theResultPairThatEndsAReportDoesNotAnswerTheAbort) {
    const Data stream = report("E2003401") + notificationHeader + report("E2003402") + response(3);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        WexAnswerRule rule(*WexMessage::abort());
        EXPECT_EQ(take(rule, stream, {cut}), (Taken{stream, std::nullopt})) << "cut at " << cut;
    }
}

// The reading path holds the front of a report from before the command:
// the pair that ends that report goes on behind it, and the answer behind
// that is still the answer.
TEST(WexAnswerRule, theRestOfAReportBegunOnTheReadingPathGoesOn) {
    const Data whole = report("E2003401");
    // The reading path takes whole pairs at once: it holds part of the tag's.
    const Data held = whole.subdata(8, 10);
    const Data rest = whole.subdata(18, static_cast<int64_t>(whole.size()) - 18);
    WexAnswerRule rule(*WexMessage::abort());
    EXPECT_EQ(take(rule, rest + abortAnswer, {rest.size() + 1}, held), (Taken{rest, abortAnswer}));
}

TEST(WexAnswerRule, onlyTheResponseWithTheCommandsIdAnswers) {
    WexAnswerRule rule(command(7));
    const Data stream = response(7 + 0x10000 + 1) + response(6);
    EXPECT_EQ(take(rule, stream, {}), (Taken{stream, std::nullopt}));
    EXPECT_FALSE(rule.response());
    // Only the low 16 bits of the id travel.
    WexAnswerRule wrapped(command(7 + 0x10000));
    EXPECT_EQ(take(wrapped, response(7), {3}), (Taken{Data(), response(7)}));
    ASSERT_TRUE(wrapped.response());
    EXPECT_EQ(wrapped.response()->avps.size(), 3U);
}

// The front of a frame that can be no answer goes on as it comes; one that
// may be the answer waits for its end.
TEST(WexAnswerRule, onlyAFrontThatMayBeTheAnswerWaits) {
    WexAnswerRule abort(*WexMessage::abort());
    AnswerTaker aborting(abort, Data());
    Data onward;
    aborting.take(report("E2003401").subdata(0, 12), onward);
    EXPECT_EQ(onward.size(), 12U);
    aborting.take(report("E2003401").subdata(12, static_cast<int64_t>(report("E2003401").size()) - 12) +
                      abortAnswer.subdata(0, 5),
                  onward);
    EXPECT_EQ(onward, report("E2003401"));
    EXPECT_EQ(aborting.held(), 5U);

    WexAnswerRule getPower(command(7));
    AnswerTaker taking(getPower, Data());
    onward = Data();
    taking.take(response(8).subdata(0, 4), onward);
    EXPECT_EQ(onward, response(8).subdata(0, 4)) << "another id";
    taking.take(response(8).subdata(4, static_cast<int64_t>(response(8).size()) - 4) + response(7).subdata(0, 4), onward);
    EXPECT_EQ(onward, response(8));
    EXPECT_EQ(taking.held(), 4U);
}

// Bytes that begin no message make a frame up to where one may begin (a
// pair's front still arriving counts); a header's length that cannot hold
// it ends the message with its pairs.
TEST(WexAnswerRule, strayBytesAndShortLengthsMakeFramesOfTheirOwn) {
    WexAnswerRule rule(*WexMessage::abort());
    const std::vector<Data> fronts{Data{0xFF},
                                   Data{0x00, 0x00, 0x00, 0x04},
                                   Data{0x00, 0x00, 0x00, 0x08, 0x12, 0x34},
                                   Data{0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x53, 0x59},
                                   Data{0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x53, 0x58, 0x00, 0x02} + abortAnswer};
    const std::vector<std::optional<size_t>> lengths{1, 1, 4, 4, 18};
    for (size_t i = 0; i < fronts.size(); ++i) {
        EXPECT_EQ(rule.frameLength({fronts[i].data(), fronts[i].size()}), lengths[i]) << fronts[i].hexString();
    }
}

}  // namespace
}  // namespace wex_answer_rule_tests
}  // namespace tovo
