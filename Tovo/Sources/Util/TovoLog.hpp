#pragma once

#include "Platform/Core/Data.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tovo {

// Every line of the framework goes through here to the process-wide logger,
// so that the logger's call can change in one place.
void log(std::string_view message, std::string_view file = __builtin_FILE(),
         std::string_view function = __builtin_FUNCTION(), uint64_t line = __builtin_LINE());

// True while a logger or a test observer takes the framework's lines.
bool isLogging();

// For lines whose text costs something to build (received or sent bytes):
// `message` runs only when someone takes the line.
template <std::invocable Build>
void logLazily(Build&& message, std::string_view file = __builtin_FILE(),
               std::string_view function = __builtin_FUNCTION(), uint64_t line = __builtin_LINE()) {
    if (isLogging()) {
        log(std::invoke(std::forward<Build>(message)), file, function, line);
    }
}

// How many bytes of a payload a log line shows.
inline constexpr size_t logQuoteLimit = 512;

// The readable text of at most the first logQuoteLimit bytes; a longer
// payload is followed by "… (" + its byte count + " bytes)", or by "…" alone
// without `withCount`, for lines that print the count themselves.
std::string logQuote(const platform::Data& data, bool withCount = true);
// The same with the bytes as hex digits.
std::string logQuoteHex(const platform::Data& data);
// The same for a text, cut before a whole UTF-8 character.
std::string logQuoteText(std::string_view text);

// Tests watch the framework's lines through this; nullptr stops watching.
// The observer sees one line at a time, and once this returns the previous
// observer runs no more.
using LogObserver = std::function<void(std::string_view message)>;
void setLogObserver(LogObserver observer);

}  // namespace tovo
