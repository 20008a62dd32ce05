// The link's one rule for a command's answer: the answer frame goes to the
// command, every other byte to the reading path in its place. A line
// protocol stands for every family here: "R:" lines are readings, "A:" lines
// answers, and nothing tells which command an answer belongs to.

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tovo {
namespace answer_rule_tests {
namespace {

using platform::Data;
namespace dt = platform::testing;

class LineRule : public AnswerRule {
public:
    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override {
        const void* end = std::memchr(bytes.data(), '\n', bytes.size());
        if (!end) {
            return std::nullopt;
        }
        return static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes.data()) + 1;
    }
    bool answers(const Data& frame) override { return frame.size() >= 2 && frame[0] == 'A' && frame[1] == ':'; }
    bool cannotAnswer(std::span<const uint8_t> front) override {
        return front[0] != 'A' || (front.size() > 1 && front[1] != ':');
    }
};

std::vector<std::string> lines(const Data& bytes) {
    std::vector<std::string> out;
    std::string text = bytes.utf8String();
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

class AnswerRuleTest : public ::testing::Test {
protected:
    AnswerRuleTest() { link->setReadWriteTimeout(timeout); }

    // Sends a command whose completion writes its outcome to `outcomes`.
    void command(const std::string& name) {
        auto request = link->makeRequest(Data::fromString(name + "\n"), 1, std::nullopt);
        request->answerRule = std::make_shared<LineRule>();
        request->complete = [this, name](platform::Result<Data> result) {
            outcomes[name].push_back(result ? result->utf8String() : "error: " + result.error().message());
        };
        link->send(request);
        ASSERT_TRUE(dt::settleQuickly());
    }
    void arrive(const std::string& bytes) {
        link->push(Data::fromString(bytes));
        ASSERT_TRUE(dt::settleQuickly());
    }

    static constexpr double timeout = 2.0;
    dt::ManualClockScope clock;
    std::shared_ptr<peers::ScriptedTransport> link = peers::ScriptedTransport::create();
    std::map<std::string, std::vector<std::string>> outcomes;
};

// One arrival brings the end of a reading whose front was on the reading
// path before the command went out, the answer, and a reading behind it.
TEST_F(AnswerRuleTest, TheAnswerLeavesTheReadingsAroundItInPlace) {
    arrive("R:11\nR:2");
    command("C1");
    arrive("2\nA:ok\nR:33\nR:4");
    arrive("4\n");
    EXPECT_EQ(outcomes["C1"], std::vector<std::string>{"A:ok\n"});
    EXPECT_EQ(link->receivedData().utf8String(), "R:11\nR:22\nR:33\nR:44\n");
}

// The reading path holds the front "A:" of a reading that reads like an
// answer: its rest is no answer to a command written after that front.
TEST_F(AnswerRuleTest, AFrameBegunBeforeTheCommandIsNeverItsAnswer) {
    arrive("A:");
    command("C1");
    arrive("stale\nA:mine\n");
    EXPECT_EQ(outcomes["C1"], std::vector<std::string>{"A:mine\n"});
    EXPECT_EQ(link->receivedData().utf8String(), "A:stale\n");
}

// The command times out while an answer-like line is half received: its
// front goes on to the reading path then, and the rest joins it there.
TEST_F(AnswerRuleTest, ATimeOutHandsTheHeldFrontOnInItsPlace) {
    command("C1");
    arrive("R:1\nA:la");
    EXPECT_EQ(link->receivedData().utf8String(), "R:1\n") << "the answer's front waits for its end";
    clock.advance(timeout + 0.1);
    ASSERT_TRUE(dt::settleQuickly());
    arrive("te\nR:2\n");
    EXPECT_EQ(outcomes["C1"].size(), 1U);
    EXPECT_NE(outcomes["C1"][0].find("error"), std::string::npos);
    EXPECT_EQ(link->receivedData().utf8String(), "R:1\nA:late\nR:2\n");
}

// Seeded interleavings: readings cut anywhere, one or two commands out at a
// time, answers that come whole or cut, glued to readings, late after a
// time-out, or never. Every reading must reach the reading path whole, once
// and in order, answer lines only between readings; every command must end
// exactly once, with an answer that no other command took or an error, and
// with its own answer when nothing earlier was still owed.
TEST_F(AnswerRuleTest, RandomInterleavingKeepsEveryReadingAndEndsEveryCommandOnce) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
        link = peers::ScriptedTransport::create();
        link->setReadWriteTimeout(timeout);
        outcomes.clear();

        std::string readings;
        // Bytes the device has sent and the link not yet received.
        std::string peerOut;
        struct Sent {
            std::string name;
            bool answered = false;
            // Its answer was whole at the link before its time-out, with no
            // answer owed by a command ahead of it.
            bool ownAnswerDue = false;
        };
        std::vector<Sent> sent;
        size_t written = 0;
        int owed = 0;
        int next = 0;
        for (int step = 0; step < 60; ++step) {
            const int action = static_cast<int>(random() % 10);
            if (action < 4) {
                std::string reading = "R:" + std::to_string(random() % 100000) + "\n";
                readings += reading;
                peerOut += reading;
            } else if (action < 7 && !peerOut.empty()) {
                const size_t count = 1 + random() % std::min<size_t>(peerOut.size(), 12);
                arrive(peerOut.substr(0, count));
                peerOut.erase(0, count);
            } else if (action == 7 && link->sendDataRequests().size() < 2) {
                command("C" + std::to_string(++next));
                sent.push_back({"C" + std::to_string(next)});
            } else if (action == 8 && written < link->written().size()) {
                // The device answers the oldest unanswered write, or stays
                // silent.
                Sent& to = sent[written++];
                if (chance(80)) {
                    const std::string answer = "A:" + to.name + "\n";
                    peerOut += answer;
                    to.answered = true;
                    if (owed == 0 && chance(50)) {
                        arrive(peerOut);
                        peerOut.clear();
                        to.ownAnswerDue = true;
                    }
                } else {
                    ++owed;
                }
            } else if (action == 9) {
                clock.advance(timeout + 0.1);
                ASSERT_TRUE(dt::settleQuickly());
                if (peerOut.find("A:") != std::string::npos) {
                    ++owed;
                }
                // Whatever was written and not yet answered is owed now.
                for (size_t at = written; at < link->written().size(); ++at) {
                    ++owed;
                }
                written = link->written().size();
            }
        }
        arrive(peerOut);
        for (int round = 0; round < 3; ++round) {
            clock.advance(timeout + 0.1);
            ASSERT_TRUE(dt::settleQuickly());
        }

        std::string readingPath;
        for (const auto& line : lines(link->receivedData())) {
            ASSERT_EQ(line.back(), '\n') << "a line cut short: " << line;
            if (line.rfind("A:", 0) != 0) {
                readingPath += line;
            }
        }
        EXPECT_EQ(readingPath, readings);
        std::map<std::string, int> taken;
        for (const auto& command : sent) {
            const auto& outcome = outcomes[command.name];
            ASSERT_EQ(outcome.size(), 1U) << command.name << " must end exactly once";
            if (outcome[0].rfind("A:", 0) == 0) {
                EXPECT_EQ(++taken[outcome[0]], 1) << outcome[0] << " taken twice";
            }
            if (command.ownAnswerDue) {
                EXPECT_EQ(outcome[0], "A:" + command.name + "\n");
            }
        }
        if (HasFailure()) {
            return;
        }
    }
}

}  // namespace
}  // namespace answer_rule_tests
}  // namespace tovo
