/*
 * Drains the main queue on the calling thread and sleeps in poll on the queue's wake-up
 * descriptor. run() sleeps without a time limit and ends through a flag, while runUntil() sleeps a
 * few milliseconds at most between checks.
 */
#include "Platform/Dispatch/RunLoop.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <poll.h>

namespace platform {

namespace {

std::atomic<bool> gStopRequested{false};

void waitForWork(int timeoutMs) {
    pollfd watched{DispatchQueue::main()->wakeupFd(), POLLIN, 0};
    // A signal ends poll early; the wait then starts over with the full timeout.
    while (::poll(&watched, 1, timeoutMs) < 0 && errno == EINTR) {
    }
}

}  // namespace

void RunLoop::run() {
    auto main = DispatchQueue::main();
    gStopRequested = false;
    while (!gStopRequested.exchange(false)) {
        if (main->drain() == 0) {
            waitForWork(-1);
        }
    }
}

void RunLoop::stop() {
    gStopRequested = true;
    // The flag alone would not end a poll without a timeout, so an empty block wakes the loop
    // after the flag is set.
    DispatchQueue::main()->async([] {});
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double limitSeconds) {
    using std::chrono::steady_clock;
    auto main = DispatchQueue::main();
    // Held to a year: a longer limit would overflow the clock's nanosecond
    // count and end the wait at once.
    const double limit = std::isnan(limitSeconds) ? 0.0 : std::clamp(limitSeconds, 0.0, 365.0 * 86400.0);
    const auto end = steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(
                                               std::chrono::duration<double>(limit));
    for (;;) {
        // Drained and checked before the time is, so a limit of 0 still gives one full pass.
        main->drain();
        if (predicate()) {
            return true;
        }
        const auto now = steady_clock::now();
        if (now >= end) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        // Milliseconds are cut down, so 0.4 ms left gives 0; adding one waits 1 ms instead of
        // spinning.
        waitForWork(static_cast<int>(left < 5 ? left + 1 : 5));
    }
}

}  // namespace platform
