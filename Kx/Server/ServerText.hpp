#pragma once

#include "Platform/Core/Error.hpp"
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
// A text the server sent (or one built around it) as every log line and
// error message shows it: boundedText() of it, the credentials of settings
// hidden. Its cost does not grow with the text.
std::string loggedText(std::string_view text);

// loggedText() of a text given in pieces (the entries of a list), keeping
// only what is shown: the pieces past the cut are counted, not kept.
class LoggedTextBuilder {
public:
    void append(std::string_view piece);
    std::string text() const;

private:
    std::string shown_;
    size_t length_ = 0;
};

// The text of an error as log lines show it: the rendering that an error
// of the cloud client carries when its message came from the server (made
// where the reply was read), else loggedText() of its message.
std::string loggedErrorText(const platform::Error& error);
// The error in the form "Error Domain=... Code=... \"...\"", cut and masked
// as loggedText() cuts and masks, without writing the whole form first.
std::string loggedErrorDescription(const platform::Error& error);

// The first `count` characters of UTF-8 text, never cutting inside one.
std::string firstCharacters(std::string_view text, size_t count);
// Header field names compare without regard to case.
bool sameFieldName(std::string_view a, std::string_view b);

} // namespace kx
