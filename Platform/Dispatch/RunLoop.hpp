#pragma once

#include <functional>

namespace platform {

// Drives the main queue on the main thread for programs without an event loop
// of their own. (The application's event loop watches the main queue's
// wake-up descriptor instead.)
class RunLoop {
public:
    // Runs main-queue blocks as they come until stop() is called.
    static void run();
    // Makes run() return after the block that runs now; callable from any thread.
    static void stop();
    // Runs main-queue blocks until the predicate holds or `limitSeconds` of
    // real time pass; returns the predicate's last value. The predicate is
    // also checked every few milliseconds, for conditions that other threads
    // change without touching the main queue.
    static bool runUntil(const std::function<bool()>& predicate, double limitSeconds);
};

}  // namespace platform
