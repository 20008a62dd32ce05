#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

// Time and logging as a script sees them. Tests replace them so that
// `delay` never really sleeps and `current date` is fixed.
struct ScriptHooks {
    std::function<void(double seconds)> sleep;                   // default: sleeps the calling thread
    std::function<std::chrono::system_clock::time_point()> now;  // default: the system clock
    std::function<void(const std::string& line)> log;            // default: dropped
};

}  // namespace platform
