#pragma once

#include "Platform/Dispatch/ManualClock.hpp"

#include <functional>
#include <memory>

namespace platform::testing {

// Installs a ManualClock for the lifetime of the scope. Its timers still
// pending when the scope ends are dropped unfired.
class ManualClockScope {
public:
    explicit ManualClockScope(double wallStart = 1'767'225'600.0);
    ~ManualClockScope();
    ManualClockScope(const ManualClockScope&) = delete;
    ManualClockScope& operator=(const ManualClockScope&) = delete;

    ManualClock& clock() { return *clock_; }
    void advance(double seconds) { clock_->advance(seconds); }

private:
    std::shared_ptr<ManualClock> clock_;
};

// Runs the main queue until the predicate holds; false when it still does
// not after `limitSeconds` of real time (a bound, not a timing).
bool runMainQueueUntil(const std::function<bool()>& predicate, double limitSeconds = 10.0);

// Runs the main queue until neither it nor any other queue has a block left
// to run: what remains waits for the clock or for outside bytes. False when
// that is not reached within `limitSeconds` of real time. Tests that expect
// nothing more to happen until the manual clock moves settle instead of
// waiting in real time for an answer that will not come.
bool settle(double limitSeconds = 10.0);

// Whether neither the pool nor the main queue holds work, looked at in that
// order: a pool job may queue onto the main queue and park between two
// looks, and only a look at the pool first sees its block on the main queue.
bool nothingQueued();

// settle() for tests that settle thousands of times: it looks again after a
// short pause instead of waiting for the main queue's next block, which
// settle() does for up to a few milliseconds each time.
bool settleQuickly(double limitSeconds = 10.0);

// Runs every block the main queue holds now, and those they queue, until it
// is empty (bounded).
void drainMainQueue();

}  // namespace platform::testing
