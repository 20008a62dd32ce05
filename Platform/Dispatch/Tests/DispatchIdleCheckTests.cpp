/*
 * Checks that workLeftBehind() describes what is left on the dispatch queues, and that deliveries
 * of cancelled or destroyed sources do not count as live work. The direct tests leave one kind of
 * work each and search the returned text, where an empty string means idle. The last test starts
 * this same executable again to see a leftover block fail the test that left it. The main queue is
 * shared by the whole process, so a test that puts work there has to see it gone before it ends.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Dispatch/ReadSource.hpp"
#include "Platform/Dispatch/TimerSource.hpp"
#include "Platform/Testing/DispatchIdleCheck.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

using testing::workLeftBehind;

TEST(DispatchIdleCheckTest, AnIdleLayerLeavesNothingToSay) {
    auto queue = DispatchQueue::create("idle-check.serial");
    std::atomic<bool> ran{false};
    queue->async([&] { ran = true; });
    ASSERT_TRUE(testing::runMainQueueUntil([&] { return ran.load(); }));
    // The flag is set inside the block, which may still be finishing on its pool thread when the
    // wait above returns; settle() lets it end first.
    ASSERT_TRUE(testing::settle());
    EXPECT_EQ(workLeftBehind(1.0), "");
}

TEST(DispatchIdleCheckTest, ABlockLeftOnTheMainQueueIsNamedAndDroppedUnrun) {
    bool ran = false;
    DispatchQueue::main()->async([&] { ran = true; });
    // The call also discards the block: the pending count is 0 afterwards, the drain finds nothing
    // to run, and a second call returns an empty string.
    const auto words = workLeftBehind(0.5);
    EXPECT_NE(words.find("1 block(s) queued on the main queue"), std::string::npos) << words;
    EXPECT_EQ(DispatchQueue::main()->pendingCount(), 0u);
    testing::drainMainQueue();
    EXPECT_FALSE(ran);
    EXPECT_EQ(workLeftBehind(0.5), "");
}

TEST(DispatchIdleCheckTest, ABlockThatOutlivesTheGraceIsNamedAsRunning) {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    auto queue = DispatchQueue::create("idle-check.stuck");
    queue->async([&] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    {
        // The block must really be running before the check, or it could be counted as queued and
        // not as running.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    const auto words = workLeftBehind(0.05);
    EXPECT_NE(words.find("1 block(s) still running on pool threads"), std::string::npos) << words;
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // The block uses this test's mutex and flags by reference, so it has to finish before they go
    // out of scope.
    ASSERT_TRUE(testing::settle());
}

// A source cancelled while the delivery of its last event waits on the queue
// leaves nothing there to do.
TEST(DispatchIdleCheckTest, ACancelledReadSourceLeavesNoLiveDeliveryOnItsQueue) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    auto source = ReadSource::create(ends[0], DispatchQueue::main());
    bool handled = false;
    source->setEventHandler([&] { handled = true; });
    source->resume();
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    // The watcher thread queues the delivery; the main queue is not drained.
    for (int i = 0; i < 10'000 && DispatchQueue::main()->livePending().live == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(DispatchQueue::main()->livePending().live, 1u);
    // The delivery is already queued at this point. From here on it must not count as live, and
    // draining must not call the handler.
    source->cancel();
    EXPECT_EQ(DispatchQueue::main()->livePending().live, 0u);
    testing::drainMainQueue();
    EXPECT_FALSE(handled);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(DispatchIdleCheckTest, ATimerSourceGoneBeforeItsFiringRunsLeavesNoLiveDeliveryOnItsQueue) {
    testing::ManualClockScope clock;
    auto timer = TimerSource::create(DispatchQueue::main());
    bool fired = false;
    timer->setEventHandler([&] { fired = true; });
    timer->schedule(1.0, 0);
    timer->resume();
    // Moved off the main thread, the clock fires without draining the queue.
    std::thread([&] { clock.advance(1.0); }).join();
    ASSERT_EQ(DispatchQueue::main()->livePending().live, 1u);
    // The queued firing must not own the timer: once the last reference goes, the delivery has
    // nothing to do.
    timer.reset();
    EXPECT_EQ(DispatchQueue::main()->livePending().live, 0u);
    testing::drainMainQueue();
    EXPECT_FALSE(fired);
}

// Run only by the test below, in a process of its own.
TEST(DispatchIdleCheckChild, DISABLED_LeavesABlockOnTheMainQueue) {
    DispatchQueue::main()->async([] {});
}

TEST(DispatchIdleCheckTest, ATestThatLeavesABlockQueuedFailsUnderItsOwnName) {
    std::array<char, 4096> path{};
    // readlink adds no terminating null, so the returned length bounds the path when the command
    // is built.
    const auto length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    ASSERT_GT(length, 0);
    // Inherited shard settings could leave the chosen test out of the child's run, and an
    // inherited GTEST_OUTPUT could make it write over the parent's report. The quotes keep a path
    // with spaces in one piece.
    const std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_OUTPUT '" +
                                std::string(path.data(), static_cast<size_t>(length)) +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=DispatchIdleCheckChild.DISABLED_LeavesABlockOnTheMainQueue 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    std::array<char, 1024> chunk{};
    while (size_t got = std::fread(chunk.data(), 1, chunk.size(), child)) {
        output.append(chunk.data(), got);
    }
    const int status = ::pclose(child);
    // A child ended by a signal would prove nothing, so a normal exit is required before the exit
    // code and the printed text are judged.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_NE(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("DispatchIdleCheckChild.DISABLED_LeavesABlockOnTheMainQueue: the test left work on the "
                          "dispatch queues when it ended: 1 block(s) queued on the main queue"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("[  FAILED  ] DispatchIdleCheckChild.DISABLED_LeavesABlockOnTheMainQueue"), std::string::npos)
        << output;
}

}  // namespace
}  // namespace platform
