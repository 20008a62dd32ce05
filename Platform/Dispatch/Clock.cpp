/*
 * Keeps the process-wide clock in a slot guarded by one mutex, falling back to a real clock that
 * is built the first time a lookup finds the slot empty.
 */
#include "Platform/Dispatch/Clock.hpp"

#include "Platform/Dispatch/RealClock.hpp"

#include <mutex>

namespace platform {

namespace {

std::mutex gClockMutex;

std::shared_ptr<Clock>& realClock() {
    // Never destroyed: its timer thread may still be parked at exit.
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *clock;
}

std::shared_ptr<Clock>& installedClock() {
    static auto* clock = new std::shared_ptr<Clock>();
    return *clock;
}

}  // namespace

std::shared_ptr<Clock> Clock::current() {
    std::lock_guard lock(gClockMutex);
    auto& installed = installedClock();
    // Returns a copy of the pointer, so a caller's clock stays alive after setCurrent replaces it.
    return installed ? installed : realClock();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(gClockMutex);
    installedClock() = std::move(clock);
}

}  // namespace platform
