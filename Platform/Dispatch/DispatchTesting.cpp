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
}

bool runMainQueueUntil(const std::function<bool()>& predicate, double limitSeconds) {
    return RunLoop::runUntil(predicate, limitSeconds);
}

void drainMainQueue() {
    for (int round = 0; round < 100'000 && DispatchQueue::main()->drain() > 0; ++round) {
    }
}

}  // namespace platform::testing
