/*
 * Checks coroutine tasks: sleeping, awaiting other tasks and callbacks, passing on exceptions,
 * cancelling, and being dropped while running. Calling a coroutine gives a task, start() sets it
 * going, and result() is read once isDone() holds. Under a manual clock a sleep ends only when
 * advance() reaches its deadline or a cancel cuts it short, so the tests can look at a task
 * between two steps.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Dispatch/Task.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;
using platform::testing::ManualClockScope;
using platform::testing::drainMainQueue;
using platform::testing::runMainQueueUntil;

namespace {

Task<int> sleepThenAnswer(double seconds, int answer) {
    co_await Task<>::sleep(seconds);
    co_return answer;
}

Task<int> sumOfTwoSleeps() {
    // The second task is created only after the first has returned, so the sleeps add up to 1 + 2
    // = 3 seconds and the answers to 20 + 22 = 42.
    const int a = co_await sleepThenAnswer(1.0, 20);
    const int b = co_await sleepThenAnswer(2.0, 22);
    co_return a + b;
}

Task<std::string> failing() {
    co_await Task<>::sleep(0.5);
    throw std::runtime_error("failed inside");
}

Task<std::string> catching() {
    try {
        // The await has to stand inside the try, because that is where the exception from
        // failing() comes out, half a second after the start.
        co_return co_await failing();
    } catch (const std::runtime_error& error) {
        co_return std::string("caught: ") + error.what();
    }
}

// A callback-style operation that completes later on the main queue.
void fetchLater(int value, std::function<void(int)> completion) {
    DispatchQueue::main()->asyncAfter(0.25, [value, completion] { completion(value * 2); });
}

Task<int> fetchAwaitable(int value) {
    // The coroutine stays suspended until fetchLater calls `done`, and the value passed to it
    // becomes the result of the await.
    co_return co_await awaitCallback<int>([value](std::function<void(int)> done) { fetchLater(value, done); });
}

}  // namespace

TEST(Task, SleepsOnTheManualClockAndReturnsValues) {
    ManualClockScope time;
    auto task = sumOfTwoSleeps();
    task.start();
    EXPECT_FALSE(task.isDone());
    // At 2.9 the first sleep is over and the second, begun at 1.0, still has 0.1 to go.
    time.advance(2.9);
    EXPECT_FALSE(task.isDone());
    time.advance(0.1);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 42);
}

TEST(Task, ExceptionsTravelToTheAwaitingTask) {
    ManualClockScope time;
    auto task = catching();
    task.start();
    time.advance(1.0);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), "caught: failed inside");
}

TEST(Task, CancelledSleepEndsEarlyWithoutThrowing) {
    ManualClockScope time;
    auto task = sleepThenAnswer(60.0, 7);
    task.start();
    time.advance(1.0);
    ::testing::internal::CaptureStdout();
    // A cancel is no error to the coroutine: it carries on after the sleep and returns 7, with the
    // clock still at 1.0.
    task.cancel();
    drainMainQueue();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 7);
    // A search from position 0 backwards can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(printed.rfind("Sleep exception: ", 0), 0u) << printed;
    EXPECT_DOUBLE_EQ(time.clock().now(), 1.0);
}

TEST(Task, CancellingTheOuterTaskEndsTheSleepOfAnAwaitedTask) {
    ManualClockScope time;
    auto task = sumOfTwoSleeps();
    task.start();
    ::testing::internal::CaptureStdout();
    // The outer task is suspended in its first inner task, so the cancel has to reach down to that
    // sleep. The second sleep begins after the cancel and must end early too, as the clock never
    // moves.
    task.cancel();
    drainMainQueue();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 42);
}

TEST(Task, CallbackOperationsCanBeAwaited) {
    ManualClockScope time;
    auto task = fetchAwaitable(21);
    task.start();
    EXPECT_FALSE(task.isDone());
    time.advance(0.25);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 42);
}

TEST(Task, ACompletionCalledAtOnceResumesInline) {
    // The closure is gone as soon as this call returns, which is allowed here only because it
    // captures nothing.
    auto task = []() -> Task<int> {
        co_return co_await awaitCallback<int>([](std::function<void(int)> done) {
            done(1);
            done(2);  // a second completion is ignored
        });
    }();
    task.start();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 1);
}

TEST(Task, CompletionsCalledAtOnceDoNotDeepenTheStack) {
    // A loop over operations that fail early (complete inside the start)
    // must not nest one resumption inside the other.
    std::vector<intptr_t> depths;
    // The closure must outlive the coroutine that reads its captures.
    auto body = [&]() -> Task<int> {
        int sum = 0;
        for (int i = 0; i < 1000; ++i) {
            sum += co_await awaitCallback<int>([&](std::function<void(int)> done) {
                const char marker = 0;
                // The address of a local shows how deep the stack is. Nested resumptions would add
                // frames in each of the 1000 rounds and go well past the 4096 bytes allowed
                // between first and last.
                depths.push_back(reinterpret_cast<intptr_t>(&marker));
                done(1);
            });
        }
        co_return sum;
    };
    auto task = body();
    task.start();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 1000);
    ASSERT_EQ(depths.size(), 1000u);
    EXPECT_LT(std::abs(depths.back() - depths.front()), 4096);
}

TEST(Task, SleepOffTheMainThreadResumesOnAGlobalQueue) {
    auto queue = DispatchQueue::create("test.task");
    std::atomic<bool> done{false};
    std::shared_ptr<DispatchQueue> resumedOn;
    auto body = [&]() -> Task<> {
        co_await Task<>::sleep(0.001);
        resumedOn = DispatchQueue::currentQueue();
        done = true;
    };
    auto task = body();
    // start() runs the coroutine up to its sleep while this queue is current, and the rest is
    // expected to resume on the same queue.
    queue->sync([&] { task.start(); });
    EXPECT_TRUE(runMainQueueUntil([&] { return done.load(); }));
    EXPECT_EQ(resumedOn, queue);
}

TEST(Task, DroppedRunningTaskFinishesOnItsOwn) {
    ManualClockScope time;
    bool finished = false;
    // The closure must outlive the coroutine that reads its captures.
    auto body = [&]() -> Task<> {
        co_await Task<>::sleep(1.0);
        finished = true;
    };
    {
        auto task = body();
        // The task object goes away while its coroutine sleeps, so the coroutine's frame must live
        // on until it has finished by itself.
        task.start();
    }
    time.advance(1.0);
    EXPECT_TRUE(finished);
}
