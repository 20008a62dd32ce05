#include "Platform/Dispatch/DispatchTesting.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Dispatch/ThreadPool.hpp"

#include <chrono>
#include <thread>

namespace platform::testing {

ManualClockScope::ManualClockScope(double wallStart) : clock_(std::make_shared<ManualClock>(wallStart)) {
    Clock::setCurrent(clock_);
}

ManualClockScope::~ManualClockScope() {
    drainMainQueue();
    Clock::setCurrent(nullptr);
    // Nothing advances this clock any more, so its pending timers can never
    // fire. Dropping them breaks the cycles they close: a block waiting on
    // the clock that holds an object whose timer source holds the clock.
    clock_->discardPendingTimers();
}

bool runMainQueueUntil(const std::function<bool()>& predicate, double limitSeconds) {
    return RunLoop::runUntil(predicate, limitSeconds);
}

bool nothingQueued() {
    const bool poolIdle = ThreadPool::shared().isIdle();
    return poolIdle && DispatchQueue::main()->pendingCount() == 0;
}

bool settle(double limitSeconds) {
    // Two quiet looks in a row: a pool job may queue onto the main queue just
    // as it parks.
    int quiet = 0;
    return RunLoop::runUntil(
        [&] {
            quiet = nothingQueued() ? quiet + 1 : 0;
            return quiet >= 2;
        },
        limitSeconds);
}

bool settleQuickly(double limitSeconds) {
    auto main = DispatchQueue::main();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    int quiet = 0;
    for (;;) {
        main->drain();
        quiet = nothingQueued() ? quiet + 1 : 0;
        if (quiet >= 2) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(quiet > 0 ? 100 : 20));
    }
}

void drainMainQueue() {
    for (int round = 0; round < 100'000 && DispatchQueue::main()->drain() > 0; ++round) {
    }
}

}  // namespace platform::testing
