/*
 * Checks how blocks reach the main thread, a given queue or a later moment, and how an operation
 * reports its state. The tests run on the main thread, so work queued there moves on only when a
 * test drains the queue, runs it until a condition holds, or advances the manual clock. Tests with
 * a second thread use real time and atomic flags; the timeout tests use the manual clock and never
 * sleep.
 */
#include "Kx/CarrowinFoundation/AsyncBlockOperation.hpp"
#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeoutHandler.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace carrowin;
using platform::testing::ManualClockScope;
using platform::testing::drainMainQueue;
using platform::testing::runMainQueueUntil;

TEST(SafeMainSync, OnTheMainThreadRunsAtOnceAheadOfQueuedWork) {
    // Clears work that earlier tests may have left, so that the order recorded below holds this
    // test's blocks alone.
    drainMainQueue();
    std::vector<int> order;
    DispatchQueue::main()->async([&] { order.push_back(1); });
    const int value = safeMainSync([&] {
        order.push_back(0);
        return 5;
    });
    EXPECT_EQ(value, 5);
    // The queued block is still waiting, which shows that safeMainSync did not go through the
    // queue; it runs in the drain that follows.
    EXPECT_EQ(order, (std::vector<int>{0}));
    drainMainQueue();
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

TEST(SafeMainSync, FromABackgroundThreadReturnsValuesAndErrors) {
    std::atomic<bool> done{false};
    int value = 0;
    bool onMain = false;
    std::string error;
    std::thread worker([&] {
        value = safeMainSync([&] {
            onMain = DispatchQueue::isMainThread();
            return 9;
        });
        try {
            // The return type is written out because a lambda that only throws would be deduced as
            // returning void.
            safeMainSync([]() -> int { throw std::runtime_error("from block"); });
        } catch (const std::runtime_error& failure) {
            error = failure.what();
        }
        done = true;
    });
    // The main queue has to run before the join: the worker waits for its blocks to run on the
    // main thread, so joining first would leave both waiting for each other. After the join, the
    // plain variables can be read without a race.
    EXPECT_TRUE(runMainQueueUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(value, 9);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(error, "from block");
}

TEST(SafeMainSync, InsideABlockThatTheMainThreadRunsThroughASerialQueue) {
    // The main thread waits in the sync; the block is still on the main
    // thread, so safeMainSync runs it at once instead of waiting for itself.
    auto queue = DispatchQueue::create("test.through-queue");
    int value = 0;
    syncBackgroundTask(queue, [&] { value = safeMainSync([] { return 4; }); });
    EXPECT_EQ(value, 4);
}

TEST(After, ZeroDelayOnTheMainThreadRunsOnALaterTurn) {
    ManualClockScope time;
    bool ran = false;
    after(0, [&] { ran = true; });
    EXPECT_FALSE(ran);
    // Even a delay of zero waits for the clock to be advanced, here by nothing, which runs what is
    // already due.
    time.advance(0);
    EXPECT_TRUE(ran);
}

TEST(After, FromABackgroundThreadRunsOnAGlobalQueue) {
    std::atomic<bool> ran{false};
    // Starts as true so that the false expected below can come only from the block. The block
    // stores it before ran, so it is final once ran is seen.
    std::atomic<bool> onMain{true};
    std::thread([&] {
        after(0, [&] {
            onMain = DispatchQueue::isMainThread();
            ran = true;
        });
    }).join();
    EXPECT_TRUE(runMainQueueUntil([&] { return ran.load(); }));
    EXPECT_FALSE(onMain.load());
}

TEST(TimeoutHandler, FiresOnceOnTheMainQueueByDefault) {
    ManualClockScope time;
    int fired = 0;
    // The null queue selects the main queue. The two steps reach 2.9 and then 3.1 seconds, either
    // side of the 3-second limit.
    auto handler = TimeoutHandler::create(3.0, nullptr, [&] { ++fired; });
    time.advance(2.9);
    EXPECT_EQ(fired, 0);
    time.advance(0.2);
    EXPECT_EQ(fired, 1);
    handler->cancel();  // after firing: harmless
    handler->cancel();
    time.advance(10);
    EXPECT_EQ(fired, 1);
}

TEST(TimeoutHandler, CancelledOrDroppedHandlerNeverFires) {
    ManualClockScope time;
    int fired = 0;
    auto cancelled = TimeoutHandler::create(1.0, nullptr, [&] { ++fired; });
    cancelled->cancel();
    auto dropped = TimeoutHandler::create(1.0, nullptr, [&] { ++fired; });
    dropped.reset();
    // Re-arming by replacing the stored handler leaves only the newest.
    auto rearmed = TimeoutHandler::create(1.0, nullptr, [&] { fired += 10; });
    // The assignment releases the first handler, which thereby never adds its 10. Only this one is
    // left when the clock passes 2 seconds, so the total is exactly 100.
    rearmed = TimeoutHandler::create(2.0, nullptr, [&] { fired += 100; });
    time.advance(5.0);
    EXPECT_EQ(fired, 100);
}

TEST(QueueDetection, KnowsTheMainAndRegisteredQueues) {
    EXPECT_EQ(currentQueueLabel(), DispatchQueue::main()->label());
    auto queue = DispatchQueue::create("com.carrowin.test-queue");
    // A created queue is unknown to the detection until it is registered, even while its own block
    // is running. The main queue needs no such step in this test.
    EXPECT_EQ(queue->sync([] { return currentQueueLabel(); }), std::nullopt);
    registerDetection(queue);
    EXPECT_EQ(queue->sync([] { return currentQueueLabel(); }), "com.carrowin.test-queue");
    EXPECT_EQ(queue->sync([] { return currentDetectedQueue(); }), queue);
    // Starts with a value so that the empty result has to come from the thread.
    std::optional<std::string> onPlainThread = "x";
    std::thread([&] { onPlainThread = currentQueueLabel(); }).join();
    EXPECT_EQ(onPlainThread, std::nullopt);
}

TEST(BackgroundTask, RunsSynchronouslyOnTheQueueOrInline) {
    auto queue = DispatchQueue::create("test.background");
    std::shared_ptr<DispatchQueue> ranOn;
    syncBackgroundTask(queue, [&] { ranOn = DispatchQueue::currentQueue(); });
    EXPECT_EQ(ranOn, queue);
    bool inlineRan = false;
    // Without a queue the block runs directly in the caller.
    syncBackgroundTask(nullptr, [&] { inlineRan = true; });
    EXPECT_TRUE(inlineRan);
    bool returned = false;
    // The call waits for the block to return but not for the completion, so the flag can be
    // checked right after it without any further waiting.
    asyncBackgroundTask(queue, [&](std::function<void()> completion) {
        returned = true;
        (void)completion;  // never called: the call still returns
    });
    EXPECT_TRUE(returned);
}

TEST(AsyncBlockOperation, StateChangesAndTheirNotifications) {
    std::vector<std::string> events;
    auto record = [&](const std::string& key, bool will) { events.push_back((will ? "will " : "did ") + key); };

    auto noBlock = AsyncBlockOperation::create(nullptr);
    noBlock->setChangeObserver(record);
    // With no block, start() sets executing to true, then back to false, then finished to true.
    // Each of these three changes is announced before and after, which makes the six events.
    noBlock->start();
    EXPECT_FALSE(noBlock->isExecuting());
    EXPECT_TRUE(noBlock->isFinished());
    EXPECT_EQ(events, (std::vector<std::string>{"will isExecuting", "did isExecuting", "will isExecuting",
                                                "did isExecuting", "will isFinished", "did isFinished"}));
    events.clear();
    noBlock->setFinished(true);
    EXPECT_TRUE(events.empty()) << "an unchanged value announces nothing";

    std::shared_ptr<AsyncBlockOperation> pending;
    // The block returns without completing anything, so the operation stays in the executing state
    // until complete() is called from outside.
    auto operation = AsyncBlockOperation::create([&](AsyncBlockOperation&) {});
    operation->start();
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    operation->complete();
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_TRUE(operation->isFinished());
}

TEST(AsyncBlockOperation, CompletesFromAnotherThreadWhileTheStateIsRead) {
    auto operation = AsyncBlockOperation::create([](AsyncBlockOperation& started) {
        // The shared pointer keeps the operation alive until the background block has run; the
        // plain reference would not.
        DispatchQueue::global()->async([self = started.shared_from_this()] { self->complete(); });
    });
    operation->start();
    EXPECT_TRUE(runMainQueueUntil([&] { return operation->isFinished(); }));
    // Read right after finished was seen, so executing must be cleared no later than finished is
    // set.
    EXPECT_FALSE(operation->isExecuting());
}
