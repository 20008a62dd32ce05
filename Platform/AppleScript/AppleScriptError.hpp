#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// A character range in the script source, counted in UTF-16 code units so
// that the editor can select it directly.
struct TextRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

// What the platform's error dictionary carries: number, message and, when
// the error belongs to a place in the source, its range.
struct AppleScriptError {
    int number = 0;
    std::string message;
    std::optional<TextRange> range;

    bool operator==(const AppleScriptError&) const = default;
    // "message @ {location, length}" or "message @ no range".
    std::string description() const;
};

// Well-known AppleScript error numbers, so that users can look them up.
namespace errors {
inline constexpr int outOfMemory = -108;
inline constexpr int userCanceled = -128;
inline constexpr int cantMakeType = -1700;
inline constexpr int handlerNotFound = -1708;
inline constexpr int timedOut = -1712;
inline constexpr int noUserInteraction = -1713;
inline constexpr int wrongParameters = -1721;
inline constexpr int cantGet = -1728;
inline constexpr int cantSet = -10006;
inline constexpr int generic = -2700;
inline constexpr int divideByZero = -2701;
inline constexpr int stackOverflow = -2706;
inline constexpr int syntaxError = -2741;
inline constexpr int variableNotDefined = -2753;
}  // namespace errors

}  // namespace platform
