#pragma once

#include "Platform/Dispatch/Clock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

// The system's steady and wall clocks, with one timer thread that hands due
// timers to their queues.
class RealClock final : public Clock {
public:
    RealClock();
    ~RealClock() override;

    double now() const override;
    double wallNow() const override;
    TimerId schedule(double deadline, std::function<void()> fire) override;
    void unschedule(TimerId id) override;

private:
    void timerLoop();

    std::mutex mutex_;
    std::condition_variable changed_;
    // Ordered by (deadline, id) so that equal deadlines fire in schedule order.
    std::map<std::pair<double, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, double> deadlines_;
    TimerId nextId_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform
