#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

// Where the platform layers' log lines go. They sit below the application's
// logger, which installs itself here when it is installed; until then, and
// once it is cleared, the lines are dropped.
using LogSink =
    std::function<void(std::string_view message, std::string_view file, std::string_view function, uint64_t line)>;

// nullptr clears the sink.
void setLogSink(LogSink sink);
bool hasLogSink();
void platformLog(std::string_view message, std::string_view file = __builtin_FILE(),
                 std::string_view function = __builtin_FUNCTION(), uint64_t line = __builtin_LINE());

} // namespace platform
