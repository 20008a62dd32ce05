/*
 * Carries one failure as a kind plus ready-made text, and lets callers catch it as a
 * std::exception. The constructor that takes a kind is private, so new errors come from the named
 * factory functions, which keep kind and text in step.
 */
#pragma once

#include "Platform/AppleScript/AppleScriptError.hpp"

#include <exception>
#include <optional>
#include <string>

namespace brindle {

// The error of the script store and of a script run. text() is the form that
// log lines and the run-failure notification carry.
class ScriptManagerError : public std::exception {
public:
    enum class Kind { appleScriptError, noActiveScript, appleScriptCreatingFailed, scriptExists };

    static ScriptManagerError appleScript(int code, std::string message, std::optional<platform::TextRange> range);
    static ScriptManagerError noActiveScript() { return ScriptManagerError(Kind::noActiveScript); }
    static ScriptManagerError appleScriptCreatingFailed() { return ScriptManagerError(Kind::appleScriptCreatingFailed); }
    static ScriptManagerError scriptExists() { return ScriptManagerError(Kind::scriptExists); }

    Kind kind() const { return kind_; }
    int code() const { return code_; }
    const std::string& message() const { return message_; }
    const std::optional<platform::TextRange>& range() const { return range_; }

    const std::string& text() const { return text_; }
    // Points into text_, so it is valid only while this error object lives.
    const char* what() const noexcept override { return text_.c_str(); }

private:
    explicit ScriptManagerError(Kind kind);

    Kind kind_;
    // The code, message and range are filled only by appleScript(); for the other kinds they stay
    // 0 and empty.
    int code_ = 0;
    std::string message_;
    std::optional<platform::TextRange> range_;
    std::string text_;
};

}  // namespace brindle
