#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Time and logging as a script sees them. Tests replace them so that
// `delay` never really sleeps and `current date` is fixed.
struct ScriptHooks {
    std::function<void(double seconds)> sleep;                   // default: sleeps the calling thread
    std::function<std::chrono::system_clock::time_point()> now;  // default: the system clock
    std::function<void(const std::string& line)> log;            // default: dropped
    // Limits for running untrusted source (fuzzing): statements and loop
    // rounds per call into the script, and the length of a text or list one
    // operation builds. Past a limit the call ends with -1712 or -108, which
    // no `try` of the script catches. Default: no limit.
    std::optional<uint64_t> stepBudget{};
    std::optional<size_t> sizeBudget{};
};

}  // namespace platform
