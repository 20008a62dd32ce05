#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace tovo {

// Every line of the framework goes through here to the process-wide logger,
// so that the logger's call can change in one place.
void log(std::string_view message, std::string_view file = __builtin_FILE(),
         std::string_view function = __builtin_FUNCTION(), uint64_t line = __builtin_LINE());

// Tests watch the framework's lines through this; nullptr stops watching.
using LogObserver = std::function<void(std::string_view message)>;
void setLogObserver(LogObserver observer);

}  // namespace tovo
