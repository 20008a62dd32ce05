/*
 * Keeps simulated time as a plain number and its timers in a map ordered by deadline, then id, so
 * the next one due is at the front. A second map from id to deadline lets unschedule() rebuild
 * that key, so both maps must change together under the mutex. advance() takes due timers out one
 * by one and runs each with the mutex released, which lets a timer schedule, unschedule or advance
 * in turn.
 */
#include "Platform/Dispatch/ManualClock.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Bounded, so that a block that keeps queueing itself cannot hang a test.
void drainMain() {
    for (int round = 0; round < 100'000 && DispatchQueue::main()->drain() > 0; ++round) {
    }
}

}  // namespace

ManualClock::ManualClock(double wallStart) : wallOffset_(wallStart) {}

double ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

double ManualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallOffset_ + now_;
}

Clock::TimerId ManualClock::schedule(double deadline, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    if (std::isnan(deadline)) {
        // Due at once; NaN would break the order of the timer map.
        deadline = now_;
    }
    // Ids only rise, so timers with equal deadlines fire in the order they were scheduled.
    const TimerId id = nextId_++;
    timers_.emplace(std::make_pair(deadline, id), std::move(fire));
    deadlines_.emplace(id, deadline);
    return id;
}

void ManualClock::unschedule(TimerId id) {
    std::lock_guard lock(mutex_);
    auto found = deadlines_.find(id);
    if (found != deadlines_.end()) {
        timers_.erase(std::make_pair(found->second, id));
        deadlines_.erase(found);
    }
}

void ManualClock::advance(double seconds) {
    const bool onMain = DispatchQueue::isMainThread();
    double target;
    {
        std::lock_guard lock(mutex_);
        // A negative or NaN step fails the comparison and counts as zero, which still fires timers
        // already due.
        target = now_ + (seconds > 0 ? seconds : 0);
    }
    if (onMain) {
        // Blocks already queued run before the first timer, at the old time. With the clock at 10,
        // advance(5) has fixed the target at 15, so a timer such a block sets for 12 still fires
        // in this call.
        DispatchQueue::main()->drain();
    }
    for (;;) {
        std::function<void()> fire;
        {
            std::lock_guard lock(mutex_);
            auto first = timers_.begin();
            if (first == timers_.end() || first->first.first > target) {
                break;
            }
            // A deadline already past fires without turning the clock back.
            if (first->first.first > now_) {
                now_ = first->first.first;
            }
            fire = std::move(first->second);
            deadlines_.erase(first->first.second);
            timers_.erase(first);
        }
        fire();
        if (onMain) {
            drainMain();
        }
    }
    {
        std::lock_guard lock(mutex_);
        // A nested advance (from a block run above) may have gone further.
        now_ = std::max(now_, target);
    }
    if (onMain) {
        drainMain();
    }
}

void ManualClock::setWallTime(double secondsSince1970) {
    std::lock_guard lock(mutex_);
    // Only the offset changes, so deadlines keep their distance. With now_ at 50, setting 1000
    // stores 950, and 10 seconds later wallNow() gives 1010.
    wallOffset_ = secondsSince1970 - now_;
}

void ManualClock::discardPendingTimers() {
    decltype(timers_) discarded;
    {
        std::lock_guard lock(mutex_);
        discarded.swap(timers_);
        deadlines_.clear();
    }
    // Released outside the lock: what the blocks hold may unschedule timers.
}

size_t ManualClock::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

double ManualClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    return timers_.empty() ? -1.0 : timers_.begin()->first.first;
}

}  // namespace platform
