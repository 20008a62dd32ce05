#include "Kx/Server/ServerText.hpp"

#include "Kx/Server/SecretMask.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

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

std::string replyText(const std::optional<platform::Value>& response) {
    return response ? replyText(*response) : std::string("nil");
}

std::string replyText(const platform::Value& value) {
    // Masked after the cut: a secret whose value runs past it is hidden up
    // to the cut.
    return SecretMask::masked(kxXmlRpcBoundedText(value, loggedReplyLength));
}

std::string boundedText(std::string_view text, size_t maximumLength) {
    if (text.size() <= maximumLength) return std::string(text);
    size_t length = maximumLength;
    while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
    return std::string(text.substr(0, length)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

bool sameFieldName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace kx
