#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tovo {
namespace {

using platform::Data;
using platform::Result;
namespace dt = platform::testing;

const Result<Data> answer = Data::fromString("OK");
const Result<Data> timeOut = std::unexpected(TovoError::deviceOperationTimeout().error());

class LateAnswerWaitTest : public ::testing::Test {
protected:
    // Takes a command that only notes that it went out.
    void take(const std::string& name, double bound = 2.0) {
        LateAnswerWait::beforeCommand(wait, bound, [this, name] { sent.push_back(name); });
    }

    dt::ManualClockScope clock;
    std::shared_ptr<LateAnswerWait> wait = std::make_shared<LateAnswerWait>();
    std::vector<std::string> sent;
};

TEST_F(LateAnswerWaitTest, CommandsGoOutOneAtATimeInTheOrderTaken) {
    take("first");
    take("second");
    take("third");
    EXPECT_EQ(sent, std::vector<std::string>{"first"});
    LateAnswerWait::heard(wait, answer);
    EXPECT_EQ(sent, (std::vector<std::string>{"first", "second"}));
    LateAnswerWait::heard(wait, std::unexpected(TovoError::deviceNotConnected().error()));
    EXPECT_EQ(sent, (std::vector<std::string>{"first", "second", "third"})) << "another failure owes nothing";
    LateAnswerWait::heard(wait, answer);
    take("fourth");
    EXPECT_EQ(sent.back(), "fourth");
}

// The command queued behind one that times out is held like one taken
// later: it goes out once no answer came for the quiet time, one at a time.
TEST_F(LateAnswerWaitTest, AfterATimeOutTheCommandsBehindWaitForQuietThenGoOneAtATime) {
    take("first");
    take("second");
    take("third");
    LateAnswerWait::heard(wait, timeOut);
    EXPECT_TRUE(wait->waiting());
    clock.advance(0.4);
    dt::settle();
    wait->arrived();
    clock.advance(0.1);
    dt::settle();
    EXPECT_EQ(sent, std::vector<std::string>{"first"}) << "an answer came: the quiet starts anew";
    clock.advance(0.5);
    dt::settle();
    EXPECT_FALSE(wait->waiting());
    EXPECT_EQ(sent, (std::vector<std::string>{"first", "second"}));
    LateAnswerWait::heard(wait, answer);
    EXPECT_EQ(sent, (std::vector<std::string>{"first", "second", "third"}));
    LateAnswerWait::heard(wait, answer);
}

TEST_F(LateAnswerWaitTest, AnswersThatKeepComingHoldTheNextCommandNoLongerThanItsBound) {
    take("first");
    LateAnswerWait::heard(wait, timeOut);
    take("second", 1.5);
    for (int step = 0; step < 5; ++step) {
        wait->arrived();
        clock.advance(0.25);
        dt::settle();
    }
    EXPECT_EQ(sent, std::vector<std::string>{"first"});
    clock.advance(0.25);
    dt::settle();
    EXPECT_EQ(sent, (std::vector<std::string>{"first", "second"}));
    LateAnswerWait::heard(wait, answer);
}

// A command whose end never comes, its link gone with it, holds the next no
// longer than its bound and a quiet time.
TEST_F(LateAnswerWaitTest, ACommandNeverHeardOfHoldsTheNextOnlyForItsBoundAndAQuietTime) {
    take("first", 2.0);
    take("second");
    clock.advance(2.4);
    dt::settle();
    EXPECT_EQ(sent, std::vector<std::string>{"first"});
    clock.advance(0.1);
    dt::settle();
    EXPECT_EQ(sent, (std::vector<std::string>{"first", "second"}));
    LateAnswerWait::heard(wait, answer);
}

}  // namespace
}  // namespace tovo
