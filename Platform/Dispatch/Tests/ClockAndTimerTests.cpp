/*
 * Checks delayed blocks, timer sources, pipe read sources and the main-queue wait loop. Most
 * timing tests install a ManualClockScope and step virtual time with advance(), which also runs
 * the main-queue blocks that come due, so exact fire counts can be compared without sleeping. The
 * RealClock, RunLoop and ReadSource tests use real time and real descriptors, with bounded waits.
 * A source is created on a queue, given any handlers, scheduled if it is a timer, and then
 * resumed.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Dispatch/ReadSource.hpp"
#include "Platform/Dispatch/RealClock.hpp"
#include "Platform/Dispatch/TimerSource.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using platform::testing::ManualClockScope;
using platform::testing::drainMainQueue;
using platform::testing::runMainQueueUntil;

TEST(ManualClock, AsyncAfterFiresOnlyWhenTheClockReachesTheDeadline) {
    ManualClockScope time;
    std::vector<std::string> fired;
    auto main = DispatchQueue::main();
    main->asyncAfter(10.0, [&] { fired.push_back("10s"); });
    main->asyncAfter(3.0, [&] { fired.push_back("3s"); });
    main->asyncAfter(3.0, [&] { fired.push_back("3s again"); });

    time.advance(2.999);
    EXPECT_TRUE(fired.empty());
    time.advance(0.001);
    EXPECT_EQ(fired, (std::vector<std::string>{"3s", "3s again"}));
    // The clock now stands near 9.9, short of 10, and the next step overshoots to about 10.1, so
    // rounding in the summed steps cannot decide the result.
    time.advance(6.9);
    EXPECT_EQ(fired.size(), 2u);
    time.advance(0.2);
    EXPECT_EQ(fired, (std::vector<std::string>{"3s", "3s again", "10s"}));
}

TEST(ManualClock, WorkScheduledByATimerFiresWithinTheSameAdvance) {
    ManualClockScope time;
    std::vector<double> at;
    auto main = DispatchQueue::main();
    main->asyncAfter(1.0, [&] {
        at.push_back(time.clock().now());
        main->asyncAfter(1.5, [&] { at.push_back(time.clock().now()); });
    });
    // The inner delay counts from the moment the outer block runs: 1.0 + 1.5 = 2.5. So advance()
    // has to stop at each deadline with now() set to it, and look again for new timers before
    // going on to 5.0.
    time.advance(5.0);
    EXPECT_EQ(at, (std::vector<double>{1.0, 2.5}));
    EXPECT_DOUBLE_EQ(time.clock().now(), 5.0);
}

TEST(ManualClock, CancelledDelayedItemNeverRuns) {
    ManualClockScope time;
    bool ran = false;
    auto item = DispatchWorkItem::create([&] { ran = true; });
    DispatchQueue::main()->asyncAfter(1.0, item);
    item->cancel();
    time.advance(2.0);
    EXPECT_FALSE(ran);
}

TEST(ManualClock, WallTimeMovesWithTheClockAndCanJump) {
    ManualClockScope time(1000.0);
    EXPECT_DOUBLE_EQ(time.clock().wallNow(), 1000.0);
    time.advance(86400.0);
    EXPECT_DOUBLE_EQ(time.clock().wallNow(), 87400.0);
    time.clock().setWallTime(5.0);
    EXPECT_DOUBLE_EQ(time.clock().wallNow(), 5.0);
}

TEST(ManualClock, TimeNeverRunsBackwardsAfterANestedAdvance) {
    ManualClockScope time;
    auto main = DispatchQueue::main();
    // A block run during an advance advances the clock further itself.
    main->asyncAfter(0.5, [&] { time.advance(10.0); });
    // The outer call aims at 1.0, but the block due at 0.5 moves the clock on by 10 to 10.5. The
    // outer call must keep that and not write its own smaller target back.
    time.advance(1.0);
    EXPECT_DOUBLE_EQ(time.clock().now(), 10.5);
    double seen = -1;
    main->asyncAfter(0.0, [&] { seen = time.clock().now(); });
    time.advance(0);
    EXPECT_DOUBLE_EQ(seen, 10.5);
}

TEST(ManualClock, ANaNDelayIsDueAtOnce) {
    ManualClockScope time;
    std::vector<std::string> fired;
    auto main = DispatchQueue::main();
    main->asyncAfter(2.0, [&] { fired.push_back("2s"); });
    // NaN compares false with every number, so a plain "deadline <= now" test would never fire
    // this entry. It must count as due and leave the 2 s entry undisturbed.
    main->asyncAfter(std::numeric_limits<double>::quiet_NaN(), [&] { fired.push_back("nan"); });
    time.advance(0);
    EXPECT_EQ(fired, (std::vector<std::string>{"nan"}));
    time.advance(2.0);
    EXPECT_EQ(fired, (std::vector<std::string>{"nan", "2s"}));
}

TEST(ManualClock, PendingTimersGoWithTheScope) {
    // A block waiting on the clock holds a timer source, which holds the
    // clock: only firing, or the end of the scope, lets them go.
    std::weak_ptr<TimerSource> timerWatch;
    std::weak_ptr<Clock> clockWatch;
    {
        ManualClockScope time;
        auto timer = TimerSource::create(DispatchQueue::main());
        timer->schedule(1.0);
        timer->resume();
        DispatchQueue::main()->asyncAfter(5.0, [timer] {});
        // Only weak references leave this block. Time never moves, so the lambda due at 5.0 would
        // keep its captured timer unless the end of the scope discards it.
        timerWatch = timer;
        clockWatch = Clock::current();
    }
    EXPECT_TRUE(timerWatch.expired());
    EXPECT_TRUE(clockWatch.expired());
}

TEST(TimerSource, RepeatsAtItsIntervalUntilCancelled) {
    ManualClockScope time;
    int fires = 0;
    bool cancelHandlerRan = false;
    auto timer = TimerSource::create(DispatchQueue::main());
    timer->setEventHandler([&] { ++fires; });
    timer->setCancelHandler([&] { cancelHandlerRan = true; });
    // The clock goes to 0.05 and then 0.55, so the deadlines 0.1 to 0.5 give five fires. Stopping
    // midway between two deadlines keeps rounding from changing the count.
    timer->schedule(0.1, 0.1);
    timer->resume();
    time.advance(0.05);
    EXPECT_EQ(fires, 0);
    time.advance(0.5);
    EXPECT_EQ(fires, 5);
    timer->cancel();
    drainMainQueue();
    EXPECT_TRUE(cancelHandlerRan);
    time.advance(1.0);
    EXPECT_EQ(fires, 5);
}

TEST(TimerSource, OneShotTimerFiresOnceAndRearmsWhenScheduledAgain) {
    ManualClockScope time;
    int fires = 0;
    auto timer = TimerSource::create(DispatchQueue::main());
    timer->setEventHandler([&] { ++fires; });
    timer->schedule(2.0);
    timer->resume();
    time.advance(1.0);
    timer->schedule(2.0);  // pushes the deadline to t = 3
    // The clock reaches 2.5, past the replaced deadline of 2.0 but short of 3.0. The next step, to
    // 3.5, fires once; with no interval given, nothing follows.
    time.advance(1.5);
    EXPECT_EQ(fires, 0);
    time.advance(1.0);
    EXPECT_EQ(fires, 1);
    time.advance(10.0);
    EXPECT_EQ(fires, 1);
}

TEST(TimerSource, DroppedTimerStops) {
    ManualClockScope time;
    int fires = 0;
    {
        // This block holds the only strong reference the test has. The clock must not keep a
        // resumed timer alive, or it would go on repeating after its owner let go.
        auto timer = TimerSource::create(DispatchQueue::main());
        timer->setEventHandler([&] { ++fires; });
        timer->schedule(1.0, 1.0);
        timer->resume();
    }
    time.advance(5.0);
    EXPECT_EQ(fires, 0);
    EXPECT_EQ(time.clock().pendingTimers(), 0u);
}

TEST(TimerSource, ReschedulingUnderAnotherClockLeavesThatClocksTimersAlone) {
    // Two clocks must exist at once, so they are installed by hand, and the closing
    // setCurrent(nullptr) does what the end of a scope does elsewhere.
    auto first = std::make_shared<ManualClock>();
    auto second = std::make_shared<ManualClock>();
    Clock::setCurrent(first);
    auto moved = TimerSource::create(DispatchQueue::main());
    int movedFires = 0;
    moved->setEventHandler([&] { ++movedFires; });
    moved->schedule(5.0);
    moved->resume();

    Clock::setCurrent(second);
    int otherFires = 0;
    auto other = TimerSource::create(DispatchQueue::main());
    other->setEventHandler([&] { ++otherFires; });
    other->schedule(1.0);
    other->resume();
    // Re-arming takes the timer over to the clock now installed.
    moved->schedule(2.0);
    // The old entry has to be removed from the clock that holds it. A removal sent to the new
    // clock could strike the timer of `other` instead.
    EXPECT_EQ(first->pendingTimers(), 0u);
    EXPECT_EQ(second->pendingTimers(), 2u);

    second->advance(3.0);
    EXPECT_EQ(otherFires, 1);
    EXPECT_EQ(movedFires, 1);
    Clock::setCurrent(nullptr);
}

TEST(RealClock, AFarDeadlineNeitherSpinsNorHoldsBackNearerTimers) {
    // Measures the whole process, not just this thread, so a timer thread spinning in the
    // background shows up.
    auto cpuSeconds = [] {
        timespec used{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
    };
    RealClock clock;
    // Past what a nanosecond count of the system's steady clock can hold.
    clock.schedule(clock.now() + 1e10, [] {});
    // 1e10 s is 1e19 ns, above the signed 64-bit limit of about 9.22e18, and infinity fits no
    // count. Both must stay pending; a deadline that wrapped into the past would keep waking the
    // timer thread.
    clock.schedule(std::numeric_limits<double>::infinity(), [] {});
    std::atomic<bool> fired{false};
    const double before = cpuSeconds();
    clock.schedule(clock.now() + 0.05, [&] { fired = true; });
    // Allows up to 500 x 10 ms = 5 s on a loaded machine, and leaves early once the timer fires.
    for (int waited = 0; waited < 500 && !fired; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fired.load());
    // Only the far deadlines are left now. A spinning thread would use about 0.2 s here, twice the
    // limit below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // An idle timer thread uses next to no processor time.
    EXPECT_LT(cpuSeconds() - before, 0.1);
}

TEST(RealClock, AsyncAfterRunsOnTheMainQueue) {
    std::atomic<bool> ran{false};
    DispatchQueue::main()->asyncAfter(0.01, [&] { ran = DispatchQueue::isMainThread(); });
    EXPECT_TRUE(runMainQueueUntil([&] { return ran.load(); }));
}

TEST(RunLoop, RunUntilTakesAVeryLongLimit) {
    std::atomic<bool> set{false};
    DispatchQueue::global()->asyncAfter(0.02, [&] { set = true; });
    // The limit must not overflow when it is turned into a deadline: it would then look already
    // over, and the wait would return false before the 0.02 s block runs.
    EXPECT_TRUE(runMainQueueUntil([&] { return set.load(); }, 1e300));
}

// Gives each test a fresh pipe: a source watches fds_[0] and the test writes to fds_[1]. A test
// that closes an end itself must set its slot to -1, or TearDown closes that number a second time.
class ReadSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
    void TearDown() override {
        if (fds_[0] >= 0) ::close(fds_[0]);
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    int fds_[2] = {-1, -1};
};

TEST_F(ReadSourceTest, HandlerReadsWhatArrivesAndSeesTheEnd) {
    std::string received;
    bool ended = false;
    bool cancelled = false;
    auto source = ReadSource::create(fds_[0], DispatchQueue::main());
    source->setEventHandler([&] {
        char buffer[64];
        const ssize_t got = ::read(fds_[0], buffer, sizeof buffer);
        if (got > 0) {
            received.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            // A pipe at its end stays readable, so the source is cancelled here and not left to
            // report the same end again.
            ended = true;
            source->cancel();
        }
    });
    source->setCancelHandler([&] { cancelled = true; });
    source->resume();

    ASSERT_EQ(::write(fds_[1], "abc", 3), 3);
    EXPECT_TRUE(runMainQueueUntil([&] { return received == "abc"; }));
    ASSERT_EQ(::write(fds_[1], "de", 2), 2);
    EXPECT_TRUE(runMainQueueUntil([&] { return received == "abcde"; }));
    ::close(fds_[1]);
    fds_[1] = -1;
    EXPECT_TRUE(runMainQueueUntil([&] { return ended && cancelled; }));
}

// The cancel handler is where the descriptor closes: on a concurrent queue it
// must not run while the event handler may still read that descriptor, or
// the handler reads a closed one, or another that took its number.
TEST_F(ReadSourceTest, ACancelWhileTheHandlerRunsLeavesTheCancelHandlerUntilItReturns) {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    // Stays empty until the event handler records its finding, so a handler that never got that
    // far cannot pass for a false.
    std::optional<bool> cancelledWhileHandling;
    auto source = ReadSource::create(fds_[0], DispatchQueue::global());
    // The handler gets a weak pointer because a source owning a handler that owns the source would
    // keep itself alive.
    std::weak_ptr<ReadSource> weak = source;
    source->setEventHandler([&, weak] {
        char byte;
        EXPECT_EQ(::read(fds_[0], &byte, 1), 1);
        if (auto self = weak.lock()) {
            self->cancel();
        }
        // Another pool thread is free to run the cancel handler at once; the
        // wait gives it the chance it would take.
        std::unique_lock lock(mutex);
        // The wait releases the mutex, so a cancel handler that came too early could set the flag.
        // When the order is kept, the full 100 ms pass and false is recorded.
        changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return cancelled; });
        cancelledWhileHandling = cancelled;
    });
    source->setCancelHandler([&] {
        std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    });
    source->resume();
    ASSERT_EQ(::write(fds_[1], "x", 1), 1);
    EXPECT_TRUE(runMainQueueUntil([&] {
        std::lock_guard lock(mutex);
        return cancelled;
    }));
    std::lock_guard lock(mutex);
    ASSERT_TRUE(cancelledWhileHandling.has_value());
    EXPECT_FALSE(*cancelledWhileHandling);
}

TEST_F(ReadSourceTest, CancelledSourceCallsNoHandler) {
    int calls = 0;
    auto source = ReadSource::create(fds_[0], DispatchQueue::main());
    source->setEventHandler([&] { ++calls; });
    source->resume();
    source->cancel();
    ASSERT_EQ(::write(fds_[1], "x", 1), 1);
    drainMainQueue();
    // This wait is expected to run out; it gives a late delivery 0.05 s to show itself.
    EXPECT_FALSE(runMainQueueUntil([&] { return calls > 0; }, 0.05));
    EXPECT_TRUE(source->isCancelled());
}
