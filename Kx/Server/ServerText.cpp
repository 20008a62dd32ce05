#include "Kx/Server/ServerText.hpp"

#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/SecretMask.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>

namespace kx {

std::string firstCharacters(std::string_view text, size_t count) {
    size_t index = 0;
    size_t seen = 0;
    while (index < text.size() && seen < count) {
        ++index;
        while (index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) ++index;
        ++seen;
    }
    return std::string(text.substr(0, index));
}

std::string replyText(const platform::Value& value, size_t maximumLength) {
    // Data and dates show no member that could hold a secret.
    if (value.type() == platform::Value::Type::data || value.type() == platform::Value::Type::date) {
        return SecretMask::masked(kxXmlRpcBoundedText(value, maximumLength));
    }
    if (maximumLength == std::string::npos) return SecretMask::masked(value.compactJson());
    // Masked after the cut, as loggedText() is, and before the length is
    // added: a secret cut off by it would hide the length too.
    auto text = value.compactJson(maximumLength + 1);
    if (text.size() <= maximumLength) return SecretMask::masked(text);
    return SecretMask::masked(value.compactJson(maximumLength)) + "\u2026 (" +
           std::to_string(value.compactJsonLength()) + " bytes)";
}

namespace kx_server_text_detail {
namespace {

// What is shown of a text, and what follows it when something was left
// out. `start` holds the text's first maximumLength + 1 bytes at least, or
// all of it; `wholeLength` is the length of all of it.
struct Cut {
    std::string_view shown;
    std::string suffix;
};
Cut cut(std::string_view start, size_t wholeLength, size_t maximumLength) {
    if (wholeLength <= maximumLength) return {start.substr(0, wholeLength), {}};
    size_t length = maximumLength;
    while (length > 0 && (static_cast<uint8_t>(start[length]) & 0xC0) == 0x80) --length;
    return {start.substr(0, length), "\u2026 (" + std::to_string(wholeLength) + " bytes)"};
}

std::string bounded(std::string_view start, size_t wholeLength, size_t maximumLength) {
    auto [shown, suffix] = cut(start, wholeLength, maximumLength);
    return std::string(shown) + suffix;
}

// Masked before the suffix is added: a secret whose value runs into the
// cut is hidden up to the cut, not over the length.
std::string maskedBounded(std::string_view start, size_t wholeLength, size_t maximumLength) {
    auto [shown, suffix] = cut(start, wholeLength, maximumLength);
    return SecretMask::masked(shown) + suffix;
}

} // namespace
} // namespace kx_server_text_detail

std::string boundedText(std::string_view text, size_t maximumLength) {
    return kx_server_text_detail::bounded(text, text.size(), maximumLength);
}

std::string loggedText(std::string_view text, size_t maximumLength) {
    // Masked after the cut: a secret whose value runs past it is hidden up
    // to the cut.
    return kx_server_text_detail::maskedBounded(text, text.size(), maximumLength);
}

void LoggedTextBuilder::append(std::string_view piece) {
    length_ += piece.size();
    if (shown_.size() <= loggedReplyLength) shown_.append(piece.substr(0, loggedReplyLength + 1 - shown_.size()));
}

void LoggedTextBuilder::append(const ServerText& piece) { append(std::string_view(piece.wholeUnmasked())); }

std::string LoggedTextBuilder::text() const {
    return kx_server_text_detail::maskedBounded(shown_, length_, loggedReplyLength);
}

namespace kx_server_text_detail {
namespace {

const std::string* carriedText(const platform::Error& error) {
    if (error.domain() != OLMError::domain) return nullptr;
    const auto found = error.userInfo().find(OLMError::loggedTextKey);
    return found == error.userInfo().end() ? nullptr : found->second.string();
}

} // namespace
} // namespace kx_server_text_detail

std::string loggedErrorText(const platform::Error& error) {
    if (const auto* text = kx_server_text_detail::carriedText(error)) return *text;
    return loggedText(error.localizedDescription());
}

std::string loggedErrorDescription(const platform::Error& error) {
    const auto head = "Error Domain=" + error.domain() + " Code=" + std::to_string(error.code()) + " \"";
    // A message that is itself the shown text is not cut again: its whole
    // length would be lost.
    if (const auto* text = kx_server_text_detail::carriedText(error); text && *text == error.message()) {
        return head + *text + "\"";
    }
    LoggedTextBuilder description;
    description.append(head);
    description.append(error.localizedDescription());
    description.append("\"");
    return description.text();
}

std::string shownText(std::string_view text) {
    const auto shown = firstCharacters(text, shownTextLength);
    if (shown.size() == text.size()) return SecretMask::masked(shown);
    return SecretMask::masked(shown) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

void PrintTo(const ServerText& text, std::ostream* out) { *out << text.logged(); }

std::string shownErrorText(const platform::Error& error) {
    if (error.domain() == OLMError::domain) {
        const auto found = error.userInfo().find(OLMError::shownTextKey);
        if (found != error.userInfo().end() && found->second.string()) return *found->second.string();
    }
    return shownText(error.localizedDescription());
}

bool sameFieldName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace kx
