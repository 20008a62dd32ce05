/*
 * Stores an error's number and message, and marks the byte range as present only once one is
 * given, at construction or later through setRange.
 */
#include "Platform/AppleScript/ScriptException.hpp"

#include <utility>

namespace platform {

ScriptException::ScriptException(int number, std::string message) : number_(number), message_(std::move(message)) {}

ScriptException::ScriptException(int number, std::string message, uint32_t begin, uint32_t end)
    : number_(number), message_(std::move(message)), hasRange_(true), begin_(begin), end_(end) {}

void ScriptException::setRange(uint32_t begin, uint32_t end) {
    hasRange_ = true;
    begin_ = begin;
    end_ = end;
}

}  // namespace platform
