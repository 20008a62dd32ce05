#pragma once

#include "Platform/Core/Value.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kx {

// How much of a reply a log line or an error message shows: a log must not
// grow by the size of whatever a server sends.
inline constexpr size_t loggedReplyLength = 64 * 1024;
// A reply's value as log lines and error messages show it: "nil" for none,
// else its first loggedReplyLength bytes followed by its whole length when
// something was left out, the credentials of settings hidden.
std::string replyText(const std::optional<platform::Value>& response);
std::string replyText(const platform::Value& value);
// At most `maximumLength` bytes of the text, not ending inside a UTF-8
// character, and "…" with the whole length when something was left out.
std::string boundedText(std::string_view text, size_t maximumLength = loggedReplyLength);

// The first `count` characters of UTF-8 text, never cutting inside one.
std::string firstCharacters(std::string_view text, size_t count);
// Header field names compare without regard to case.
bool sameFieldName(std::string_view a, std::string_view b);

} // namespace kx
