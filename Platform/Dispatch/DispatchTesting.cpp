#include "Platform/Dispatch/DispatchTesting.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/RunLoop.hpp"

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

void drainMainQueue() {
    for (int round = 0; round < 100'000 && DispatchQueue::main()->drain() > 0; ++round) {
    }
}

}  // namespace platform::testing
