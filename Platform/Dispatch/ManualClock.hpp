#pragma once

#include "Platform/Dispatch/Clock.hpp"

#include <map>
#include <mutex>

namespace platform {

// A clock that only moves when a test moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double wallStart = 1'767'225'600.0 /* 2026-01-01 UTC */);

    double now() const override;
    double wallNow() const override;
    TimerId schedule(double deadline, std::function<void()> fire) override;
    void unschedule(TimerId id) override;

    // Moves time forward by `seconds`, firing every timer that falls due on
    // the way in deadline order, with the clock standing at each timer's
    // deadline while it fires. Called on the main thread, it also drains the
    // main queue after each timer, so work that a timer schedules for a later
    // moment inside the same span fires too.
    void advance(double seconds);
    // Sets the wall time without firing anything (a day change, say).
    void setWallTime(double secondsSince1970);

    // Forgets every pending timer without firing it.
    void discardPendingTimers();

    size_t pendingTimers() const;
    // Deadline of the earliest pending timer, or a negative value when none.
    double nextDeadline() const;

private:
    mutable std::mutex mutex_;
    double now_ = 0;
    double wallOffset_;
    std::map<std::pair<double, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, double> deadlines_;
    TimerId nextId_ = 1;
};

}  // namespace platform
