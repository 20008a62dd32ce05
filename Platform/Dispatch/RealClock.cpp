#include "Platform/Dispatch/RealClock.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace platform {

namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

RealClock::RealClock() : thread_([this] { timerLoop(); }) {}

RealClock::~RealClock() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

double RealClock::now() const { return steadySeconds(); }

double RealClock::wallNow() const {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Clock::TimerId RealClock::schedule(double deadline, std::function<void()> fire) {
    TimerId id;
    bool earliest;
    if (std::isnan(deadline)) {
        // Due at once; NaN would break the order of the timer map.
        deadline = now();
    }
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        timers_.emplace(std::make_pair(deadline, id), std::move(fire));
        deadlines_.emplace(id, deadline);
        earliest = timers_.begin()->first.second == id;
    }
    if (earliest) {
        changed_.notify_all();
    }
    return id;
}

void RealClock::unschedule(TimerId id) {
    std::lock_guard lock(mutex_);
    auto found = deadlines_.find(id);
    if (found != deadlines_.end()) {
        timers_.erase(std::make_pair(found->second, id));
        deadlines_.erase(found);
    }
}

void RealClock::timerLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (timers_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto first = timers_.begin();
        const double deadline = first->first.first;
        const double current = steadySeconds();
        if (deadline > current) {
            // Waits are cut into hours: the wait converts to a nanosecond
            // count, which a deadline centuries ahead (or infinity) overflows
            // into a wait that returns at once, spinning with the lock held.
            changed_.wait_for(lock, std::chrono::duration<double>(std::min(deadline - current, 3600.0)));
            continue;
        }
        auto fire = std::move(first->second);
        deadlines_.erase(first->first.second);
        timers_.erase(first);
        lock.unlock();
        fire();
        fire = nullptr;
        lock.lock();
    }
}

}  // namespace platform
