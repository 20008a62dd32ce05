#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace platform {

// Raised inside the engine and by desktop backends for an AppleScript error.
// The byte range is filled in by the engine with the place that failed; the
// public error record converts it to UTF-16 units.
class ScriptException : public std::exception {
public:
    ScriptException(int number, std::string message);
    ScriptException(int number, std::string message, uint32_t begin, uint32_t end);

    int number() const { return number_; }
    const std::string& message() const { return message_; }
    bool hasRange() const { return hasRange_; }
    uint32_t begin() const { return begin_; }
    uint32_t end() const { return end_; }
    void setRange(uint32_t begin, uint32_t end);

    const char* what() const noexcept override { return message_.c_str(); }

private:
    int number_;
    std::string message_;
    bool hasRange_ = false;
    uint32_t begin_ = 0;
    uint32_t end_ = 0;
};

}  // namespace platform
