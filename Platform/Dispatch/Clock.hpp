#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Every delay in the process is measured on one Clock: the real one in
// production, a ManualClock in tests so that multi-second time-outs pass in
// microseconds.
class Clock {
public:
    using TimerId = uint64_t;

    virtual ~Clock() = default;

    // Monotonic seconds; only differences mean anything.
    virtual double now() const = 0;
    // Seconds since 1970-01-01 00:00:00 UTC.
    virtual double wallNow() const = 0;

    // Calls `fire` once when now() reaches `deadline`. `fire` must only hand
    // work on (to a queue); it runs on the clock's timer thread, or inside
    // ManualClock::advance.
    virtual TimerId schedule(double deadline, std::function<void()> fire) = 0;
    // Forgets a scheduled timer; harmless when it has fired already.
    virtual void unschedule(TimerId id) = 0;

    // The process-wide clock (the real clock until another is installed).
    static std::shared_ptr<Clock> current();
    // Installs a clock; nullptr restores the real clock.
    static void setCurrent(std::shared_ptr<Clock> clock);

protected:
    Clock() = default;
};

}  // namespace platform
