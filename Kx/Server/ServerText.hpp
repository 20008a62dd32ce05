#pragma once

#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"

#include <compare>
#include <functional>
#include <iosfwd>
#include <map>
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
std::string replyText(const platform::Value& value, size_t maximumLength = loggedReplyLength);
// At most `maximumLength` bytes of the text, not ending inside a UTF-8
// character, and "…" with the whole length when something was left out.
std::string boundedText(std::string_view text, size_t maximumLength = loggedReplyLength);
// A text the server sent (or one built around it) as every log line and
// error message shows it: boundedText() of it, the credentials of settings
// hidden (before the length is added, which a secret cut off by the cut
// would hide too). Its cost does not grow with the text.
std::string loggedText(std::string_view text, size_t maximumLength = loggedReplyLength);

// loggedText() of a text given in pieces (the entries of a list), keeping
// only what is shown: the pieces past the cut are counted, not kept.
class ServerText;
class LoggedTextBuilder {
public:
    void append(std::string_view piece);
    void append(const ServerText& piece);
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

// How much of a server's text a window shows: a message box lays out its
// whole text, which takes seconds for a long one.
inline constexpr size_t shownTextLength = 300;
// The first shownTextLength characters of a text, masked, and its whole
// length when something was left out: the form a window shows.
std::string shownText(std::string_view text);

// A text that came from a server (a fault string, an "Error:" text, a file
// name, an entry of a list), kept whole. It turns into a string only through
// its renderings: logged() for a log line or an error's description, shown()
// for a window, each cut and masked; there is no conversion to std::string
// or std::string_view, so a path that forgets them does not compile. The
// whole text is there for a caller that asks for it by name, to hand back to
// the server or to name a file with.
class ServerText {
public:
    ServerText() = default;
    explicit ServerText(std::string text) noexcept : text_(std::move(text)) {}

    // loggedText() of it.
    std::string logged() const { return loggedText(text_); }
    // shownText() of it.
    std::string shown() const { return shownText(text_); }
    // The text as the server sent it, neither cut nor masked: never for a
    // log line, an error or a window.
    const std::string& wholeUnmasked() const& noexcept { return text_; }
    std::string wholeUnmasked() && noexcept { return std::move(text_); }

    size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    bool startsWith(std::string_view prefix) const noexcept { return text_.starts_with(prefix); }
    bool endsWith(std::string_view suffix) const noexcept { return text_.ends_with(suffix); }

    friend bool operator==(const ServerText&, const ServerText&) = default;
    friend std::strong_ordering operator<=>(const ServerText& lhs, const ServerText& rhs) noexcept {
        return lhs.text_.compare(rhs.text_) <=> 0;
    }
    friend bool operator==(const ServerText& lhs, std::string_view rhs) noexcept { return lhs.text_ == rhs; }
    // For maps keyed by the server's names, looked up by the client's.
    friend std::strong_ordering operator<=>(const ServerText& lhs, std::string_view rhs) noexcept {
        return lhs.text_.compare(rhs) <=> 0;
    }

private:
    std::string text_;
};

// Tests print it as log lines show it.
void PrintTo(const ServerText& text, std::ostream* out);

// A struct of the server's whose members are all texts, looked up by the
// client's names.
using ServerTextMap = std::map<ServerText, ServerText, std::less<>>;

// A text of the client's own, written in its code: the only text that an
// error of the cloud client takes as it is. It is made from a literal at
// compile time, so no text that came at run time (a server's) can pass
// for it.
class ClientText {
public:
    template <size_t N>
    consteval ClientText(const char (&text)[N]) : text_(text, N - 1) {}

    std::string_view view() const noexcept { return text_; }

private:
    std::string_view text_;
};

// The text of an error as a window shows it: the short form made where the
// error was built from a server's text, else shownText() of its message.
std::string shownErrorText(const platform::Error& error);

// The first `count` characters of UTF-8 text, never cutting inside one.
std::string firstCharacters(std::string_view text, size_t count);
// Header field names compare without regard to case.
bool sameFieldName(std::string_view a, std::string_view b);

} // namespace kx
