/*
 * Exercises the send queue of Transport against a scripted peer and a clock that moves only when a
 * test advances it. Requests go out one at a time, and each ends when its check accepts the
 * collected answer, when it is written if it has no check, or with an error once its attempts are
 * used up. Received bytes belong to the running checked request and otherwise to the buffer the
 * device reads. Results and deliveries need the main queue to run, so the tests wait with
 * runMainQueueUntil and usually wait for a write before moving the clock.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {
namespace {

using platform::Data;
using platform::Result;
using platform::testing::ManualClockScope;
using platform::testing::runMainQueueUntil;
using peers::ScriptedTransport;

// A transport on the manual clock with a record of every completion.
class SendQueueTest : public ::testing::Test {
protected:
    // Held through a shared pointer so that a completion running late still has a valid place to
    // write to.
    struct Outcome {
        std::vector<Result<Data>> results;
    };

    // Builds a request, fills in its check and completion, and only then sends it, because it may
    // start as soon as it is queued. The number of attempts includes the first write. Without a
    // timeout the transport's readWriteTimeout applies, and a null outcome leaves the request
    // without a completion.
    std::shared_ptr<SendDataRequest> queue(Data bytes, int64_t attempts, std::optional<double> timeout,
                                           SendDataRequest::Check check, std::shared_ptr<Outcome> outcome) {
        auto request = transport->makeRequest(std::move(bytes), attempts, timeout);
        request->check = std::move(check);
        if (outcome) {
            request->complete = [outcome](Result<Data> result) { outcome->results.push_back(std::move(result)); };
        }
        transport->send(request);
        return request;
    }

    // The count covers all writes since the transport was created, not those since the last wait.
    // The result is false if the number is not reached in time.
    bool waitWritten(size_t count) {
        return runMainQueueUntil([&] { return transport->written().size() >= count; });
    }

    // The check returned here accepts an answer by its last byte. The test for emptiness has to
    // come first, since size() - 1 would wrap around on empty data.
    static SendDataRequest::Check endsWith(char last) {
        return [last](const Data& data) { return !data.empty() && data[data.size() - 1] == static_cast<uint8_t>(last); };
    }

    // Declared before the transport so that the manual clock is in place when the transport is
    // created, and still there when it is destroyed.
    ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<ScriptedTransport> transport = ScriptedTransport::create();
};

TEST_F(SendQueueTest, RequestNumbersGrowByOneAcrossTransports) {
    auto first = SendDataRequest::create(Data{1}, 1);
    // Creating another transport between the two requests shows that the numbers come from one
    // shared count and do not start again per transport.
    auto other = ScriptedTransport::create();
    auto second = SendDataRequest::create(Data{2}, 1);
    EXPECT_EQ(second->thisId(), first->thisId() + 1);
}

TEST_F(SendQueueTest, WritesOneRequestAtATimeInOrder) {
    // Scripts the peer: when exactly these bytes are written, the listed chunks come back as the
    // answer.
    transport->expect(Data{'A'}, {Data{'a', '!'}});
    transport->expect(Data{'B'}, {Data{'b', '!'}});
    transport->expect(Data{'C'}, {Data{'c', '!'}});
    auto outcome = std::make_shared<Outcome>();
    queue(Data{'A'}, 1, std::nullopt, endsWith('!'), outcome);
    queue(Data{'B'}, 1, std::nullopt, endsWith('!'), outcome);
    queue(Data{'C'}, 1, std::nullopt, endsWith('!'), outcome);
    // The results are read by index below, so the test must stop if fewer than three have arrived.
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 3; }));
    EXPECT_EQ(transport->written(), (std::vector<Data>{Data{'A'}, Data{'B'}, Data{'C'}}));
    ASSERT_TRUE(outcome->results[0].has_value());
    EXPECT_EQ(*outcome->results[0], (Data{'a', '!'}));
    EXPECT_EQ(*outcome->results[2], (Data{'c', '!'}));
}

TEST_F(SendQueueTest, SecondRequestWaitsForTheFirstAnswer) {
    transport->expectSilence(Data{'A'});
    auto outcome = std::make_shared<Outcome>();
    auto first = queue(Data{'A'}, 1, 5.0, endsWith('!'), outcome);
    queue(Data{'B'}, 1, std::nullopt, nullptr, outcome);
    ASSERT_TRUE(waitWritten(1));
    // The condition is never true, so this just runs the main queue for 0.05 seconds and gives a
    // second write, if one were wrongly allowed, time to show up.
    runMainQueueUntil([] { return false; }, 0.05);
    EXPECT_EQ(transport->written().size(), 1u);
    // This answer ends the first request, and only then is the second one written.
    transport->push(Data{'o', 'k', '!'});
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 2; }));
    EXPECT_EQ(transport->written(), (std::vector<Data>{Data{'A'}, Data{'B'}}));
}

TEST_F(SendQueueTest, SilentPeerGetsEveryAttemptThenOneTimeout) {
    // The request is queued without a timeout of its own, so each attempt waits these 3 seconds.
    transport->setReadWriteTimeout(3.0);
    auto outcome = std::make_shared<Outcome>();
    queue(Data{'Q'}, 3, std::nullopt, endsWith('!'), outcome);
    ASSERT_TRUE(waitWritten(1));
    // Stops just short of the limit; the further 0.1 below completes the 3 seconds and sets off
    // the second write.
    clock.advance(2.9);
    runMainQueueUntil([] { return false; }, 0.02);
    EXPECT_EQ(transport->written().size(), 1u);
    clock.advance(0.1);
    ASSERT_TRUE(waitWritten(2));
    // Each attempt has the full time to itself: the writes happen at 0, 3 and 6 seconds and the
    // single failure comes at 9.
    clock.advance(3.0);
    ASSERT_TRUE(waitWritten(3));
    EXPECT_TRUE(outcome->results.empty());
    clock.advance(3.0);
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 1; }));
    EXPECT_EQ(transport->written().size(), 3u);
    ASSERT_FALSE(outcome->results[0].has_value());
    EXPECT_TRUE(TovoError::is(outcome->results[0].error(), TovoErrorCode::deviceOperationTimeout));
}

TEST_F(SendQueueTest, OneAttemptIsNotResent) {
    auto outcome = std::make_shared<Outcome>();
    queue(Data{'Q'}, 1, 1.0, endsWith('!'), outcome);
    ASSERT_TRUE(waitWritten(1));
    clock.advance(1.0);
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 1; }));
    // Five more seconds pass after the failure to show that no resend is still pending.
    clock.advance(5.0);
    runMainQueueUntil([] { return false; }, 0.02);
    EXPECT_EQ(transport->written().size(), 1u);
}

TEST_F(SendQueueTest, AnswerInTwoChunksIsCheckedWholeAndJoined) {
    transport->expect(Data{'Q'}, {Data{'1', '2'}, Data{'3', '!'}});
    std::vector<Data> seen;
    auto outcome = std::make_shared<Outcome>();
    queue(Data{'Q'}, 1, std::nullopt,
          [&seen](const Data& data) {
              // Records each call of the check. It sees everything collected so far: two bytes are
              // refused, then all four are accepted, and those become the result.
              seen.push_back(data);
              return data.size() == 4;
          },
          outcome);
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 1; }));
    EXPECT_EQ(seen, (std::vector<Data>{Data{'1', '2'}, Data{'1', '2', '3', '!'}}));
    EXPECT_EQ(*outcome->results[0], (Data{'1', '2', '3', '!'}));
}

TEST_F(SendQueueTest, AnswerBytesGoToTheCheckedRequestOnlyWhileItRuns) {
    auto device = Device::make<Device>("scanner", std::nullopt, transport);
    // With parsing off, the raw bytes the device receives show up in the manager's
    // newTransportData, where this test looks for them.
    device->setShouldParseForScans(false);
    auto outcome = std::make_shared<Outcome>();
    queue(Data{'Q'}, 1, std::nullopt, endsWith('!'), outcome);
    ASSERT_TRUE(waitWritten(1));
    // The first byte does not satisfy the check and is held for the request. The second completes
    // the answer, and neither of them reaches the device.
    transport->push(Data{'x'});
    transport->push(Data{'!'});
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 1; }));
    EXPECT_TRUE(managerScope.manager->newTransportData.empty());
    // No request is running any more, so these bytes go to the device, which also empties the
    // receive buffer.
    transport->push(Data{'l', 'a', 't', 'e'});
    ASSERT_TRUE(runMainQueueUntil([&] { return !managerScope.manager->newTransportData.empty(); }));
    EXPECT_EQ(managerScope.manager->newTransportData.front(), (Data{'l', 'a', 't', 'e'}));
    EXPECT_TRUE(transport->receivedData().empty());
}

TEST_F(SendQueueTest, RequestWithoutCheckEndsOnceWritten) {
    auto outcome = std::make_shared<Outcome>();
    queue(Data{'W'}, 1, std::nullopt, nullptr, outcome);
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 1; }));
    ASSERT_TRUE(outcome->results[0].has_value());
    // A request without a check ends with success and empty data, as no answer is collected for
    // it.
    EXPECT_TRUE(outcome->results[0]->empty());
}

TEST_F(SendQueueTest, EmptyBytesFailAtOnceAndTheNextIsWritten) {
    auto outcome = std::make_shared<Outcome>();
    // Three attempts are allowed, but empty bytes fail without a write or a resend. The clock is
    // not moved, so no time-out is involved either.
    queue(Data{}, 3, std::nullopt, endsWith('!'), outcome);
    queue(Data{'N'}, 1, std::nullopt, nullptr, outcome);
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 2; }));
    ASSERT_FALSE(outcome->results[0].has_value());
    EXPECT_EQ(outcome->results[0].error().message(), "Empty data to send");
    EXPECT_EQ(outcome->results[0].error().code(), 1014);
    EXPECT_TRUE(outcome->results[1].has_value());
    EXPECT_EQ(transport->written(), (std::vector<Data>{Data{'N'}}));
}

TEST_F(SendQueueTest, WriteFailureIsRetriedThenReported) {
    // The two failures are used up in order, one for each attempt.
    transport->failNextWrite(TovoError::transportError("link down"));
    transport->failNextWrite(TovoError::transportError("still down"));
    auto outcome = std::make_shared<Outcome>();
    queue(Data{'W'}, 2, std::nullopt, nullptr, outcome);
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 1; }));
    // A failed write is counted as written too, so the peer's record shows both attempts.
    EXPECT_EQ(transport->written().size(), 2u);
    ASSERT_FALSE(outcome->results[0].has_value());
    // The error of the last attempt is reported, not the one that caused the retry.
    EXPECT_EQ(outcome->results[0].error().message(), "still down");
}

// The buffer may end with the front of a reading whose rest is still on its
// way: a write leaves it as it is, and a checked answer takes none of it.
TEST_F(SendQueueTest, AWriteLeavesTheReceiveBufferAsItIs) {
    transport->setReceivedData(Data{'o', 'l', 'd'});
    auto outcome = std::make_shared<Outcome>();
    queue(Data{'W'}, 1, std::nullopt, nullptr, outcome);
    transport->expect(Data{'Q'}, {Data{'o', 'k'}, Data{'!'}});
    queue(Data{'Q'}, 1, std::nullopt, endsWith('!'), outcome);
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 2; }));
    ASSERT_TRUE(outcome->results[1].has_value());
    EXPECT_EQ(*outcome->results[1], (Data{'o', 'k', '!'}));
    // The answer was collected apart from the buffer, so the old bytes are neither part of the
    // result nor lost.
    EXPECT_EQ(transport->receivedData(), (Data{'o', 'l', 'd'}));
}

// Takes the buffer whole at each delivery, or leaves it as it is.
class SendQueueBufferReader : public Device {
public:
    using Device::Device;
    // Counts the delivery even when the bytes are left, so a test can tell "handed over and left"
    // from "not yet handed over".
    void transportReceiveNewData() override {
        ++deliveries;
        if (leavesTheBytes) {
            return;
        }
        // The function gets the present content and returns the new one, so returning empty data
        // takes the whole buffer.
        transport()->updateReceivedData([this](Data buffer) {
            taken.append(buffer);
            return Data();
        });
    }
    bool leavesTheBytes = false;
    int deliveries = 0;
    Data taken;
};

// Bytes that came after the device last read the buffer, like a reading
// right behind the acknowledgement of the previous one, belong to the device
// even when a request starts before they could be handed over.
TEST_F(SendQueueTest, BytesNotYetHandedToTheDeviceSurviveARequestStarting) {
    auto device = Device::make<SendQueueBufferReader>("scanner", std::nullopt, transport);
    // The main queue is not run before the request is queued, so the device has not been told
    // about these bytes when the request starts.
    transport->receive(Data{'S', '1', '\r'});
    auto outcome = std::make_shared<Outcome>();
    queue(Data{0x06}, 1, std::nullopt, nullptr, outcome);
    // The empty block waits behind the work already on the transport's queue. That lets the
    // request start before the main queue runs the delivery.
    transport->dispatchQueue()->sync([] {});
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 1 && device->deliveries == 1; }));
    EXPECT_EQ(device->taken, (Data{'S', '1', '\r'}));
    EXPECT_TRUE(transport->receivedData().empty());
}

// What the device was handed and left is the front of a reading it has not
// seen the end of: a request starting leaves it for the rest to join.
TEST_F(SendQueueTest, BytesTheDeviceWasHandedAndLeftStayWhenARequestStarts) {
    auto device = Device::make<SendQueueBufferReader>("scanner", std::nullopt, transport);
    device->leavesTheBytes = true;
    transport->receive(Data{'p', 'a', 'r'});
    // After this wait the device has seen "par" and left it. The "t" that follows is in the buffer
    // but has not been delivered yet when the request starts.
    ASSERT_TRUE(runMainQueueUntil([&] { return device->deliveries == 1; }));
    transport->receive(Data{'t'});
    auto outcome = std::make_shared<Outcome>();
    queue(Data{0x06}, 1, std::nullopt, nullptr, outcome);
    transport->dispatchQueue()->sync([] {});
    // The part that was left and the new byte stand together in order, so the next delivery shows
    // the whole of "part".
    EXPECT_EQ(transport->receivedData(), (Data{'p', 'a', 'r', 't'}));
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 1 && device->deliveries == 2; }));
}

// A checked request nobody waits for must still leave the queue at its
// time-out, or every later request would wait forever.
TEST_F(SendQueueTest, CheckedRequestWithoutCompletionEndsAtItsTimeout) {
    // The null outcome leaves the request without a completion, and its check is never satisfied,
    // so only the time-out can end it.
    queue(Data{'Q'}, 1, 2.0, endsWith('!'), nullptr);
    auto outcome = std::make_shared<Outcome>();
    queue(Data{'N'}, 1, std::nullopt, nullptr, outcome);
    ASSERT_TRUE(waitWritten(1));
    clock.advance(2.0);
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 1; }));
    EXPECT_EQ(transport->written(), (std::vector<Data>{Data{'Q'}, Data{'N'}}));
}

// What a checked send collected and its check never accepted goes with the
// failed request: it is told with its count, and an accepted answer is not.
TEST_F(SendQueueTest, ACheckedSendThatTimesOutTellsTheBytesItCollected) {
    auto lines = std::make_shared<std::vector<std::string>>();
    // Keeps only lines about dropped bytes, so other log output cannot disturb the comparison at
    // the end.
    setLogObserver([lines](std::string_view line) {
        if (line.find("dropped") != std::string_view::npos) {
            lines->emplace_back(line);
        }
    });
    transport->setReadWriteTimeout(2.0);
    auto device = Device::make<Device>("scanner", std::nullopt, transport);
    auto outcome = std::make_shared<Outcome>();
    const auto record = [outcome](Result<Data> result) { outcome->results.push_back(std::move(result)); };
    device->send(Data{'Q'}, endsWith('!'), record);
    ASSERT_TRUE(waitWritten(1));
    transport->push(Data{'a', 'b'});
    transport->push(Data{'c'});
    // Lets both chunks reach the request before its time runs out; otherwise the count of three
    // might not be complete.
    runMainQueueUntil([] { return false; }, 0.02);
    clock.advance(2.0);
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 1; }));
    EXPECT_FALSE(outcome->results[0].has_value());
    device->send(Data{'R'}, endsWith('!'), record);
    ASSERT_TRUE(waitWritten(2));
    // This answer is accepted, so it must not add a second line about dropped bytes.
    transport->push(Data{'o', 'k', '!'});
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 2; }));
    setLogObserver(nullptr);
    EXPECT_EQ(*lines, std::vector<std::string>{"[tovo] dropped 3 received bytes of an answer the check did not accept"});
}

TEST_F(SendQueueTest, LateResultsNeverEndAResendOrTheNextRequest) {
    auto outcome = std::make_shared<Outcome>();
    auto first = queue(Data{'A'}, 2, 1.0, endsWith('!'), outcome);
    ASSERT_TRUE(waitWritten(1));
    clock.advance(1.0);
    ASSERT_TRUE(waitWritten(2));
    // An answer of the first attempt that was still on its way.
    transport->finishRequest(first, 1, std::nullopt);
    runMainQueueUntil([] { return false; }, 0.05);
    EXPECT_TRUE(outcome->results.empty());

    auto second = queue(Data{'B'}, 1, 5.0, endsWith('!'), outcome);
    // The first request is still the one running, on its second attempt, so this answer ends it
    // and the second request can be written.
    transport->push(Data{'!'});
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 1; }));
    ASSERT_TRUE(waitWritten(3));
    // A write result of the first request reported after it ended.
    first->finish(TovoError::transportError("late"));
    runMainQueueUntil([] { return false; }, 0.05);
    EXPECT_EQ(outcome->results.size(), 1u);
    EXPECT_EQ(transport->currentRequest(), second);
    transport->push(Data{'!'});
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome->results.size() == 2; }));
    EXPECT_TRUE(outcome->results[1].has_value());
}

TEST(Transport, BaseOptionsAndLinkStepsSucceed) {
    // The plain Transport is used here, without a scripted peer. Its link steps do nothing but
    // report success, and options given to it are not kept.
    auto transport = Transport::create();
    transport->setOptions({{"baud", platform::Value(9600)}});
    EXPECT_TRUE(transport->options().empty());
    int calls = 0;
    // A success counts as one. The completions run before each call returns, since the sum is read
    // without running the main queue.
    transport->connect([&](Result<void> r) { calls += r.has_value(); });
    transport->setup([&](Result<void> r) { calls += r.has_value(); });
    transport->applyOptions([&](Result<void> r) { calls += r.has_value(); });
    transport->disconnect([&](Result<void> r) { calls += r.has_value(); });
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(transport->connectionTimeout(), 3.0);
    EXPECT_EQ(transport->readWriteTimeout(), 3.0);
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
}

}  // namespace
}  // namespace tovo
