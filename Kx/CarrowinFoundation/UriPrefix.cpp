/*
 * Maps one-byte codes to URI prefixes and splits a URI text into such a code and the remainder.
 * One table serves both directions: a code is an index into it, and removePrefix() searches it in
 * index order. hexNibble() stands apart and uses none of this.
 */
#include "Kx/CarrowinFoundation/UriPrefix.hpp"

#include <algorithm>

namespace carrowin {
namespace {

// The position of an entry is its code, so the order must match the enumerators of UriPrefix, and
// the count must match allUriPrefixes().
constexpr std::array<std::string_view, 35> prefixes = {
    "",
    "http://www.",
    "https://www.",
    "http://",
    "https://",
    "tel:",
    "mailto:",
    "ftp://anonymous:anonymous@",
    "ftp://ftp.",
    "ftps://",
    "sftp://",
    "smb://",
    "nfs://",
    "ftp://",
    "dav://",
    "news:",
    "telnet://",
    "imap:",
    "rtsp://",
    "urn:",
    "pop:",
    "sip:",
    "sips:",
    "tftp:",
    "btspp://",
    "btl2cap://",
    "btgoep://",
    "tcpobex://",
    "irdaobex://",
    "file://",
    "urn:epc:id:",
    "urn:epc:tag:",
    "urn:epc:pat:",
    "urn:epc:raw:",
    "urn:epc:",
};

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    // Every prefix is lower-case ASCII, so only ASCII letters of the text can
    // match it; lower-casing the rest would change nothing.
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<UriPrefix> uriPrefix(uint8_t rawValue) {
    // The last index is 34 (0x22), so 0x23 is the first code to give nothing. description() has no
    // such check and relies on its argument being one of the enumerators.
    if (rawValue >= prefixes.size()) {
        return std::nullopt;
    }
    return static_cast<UriPrefix>(rawValue);
}

std::string_view description(UriPrefix prefix) {
    return prefixes[static_cast<size_t>(prefix)];
}

const std::array<UriPrefix, 35>& allUriPrefixes() {
    static const auto all = [] {
        std::array<UriPrefix, 35> cases{};
        for (size_t i = 0; i < cases.size(); ++i) {
            cases[i] = static_cast<UriPrefix>(i);
        }
        return cases;
    }();
    return all;
}

UriPrefixSplit removePrefix(std::string_view uri) {
    for (size_t code = 1; code < prefixes.size(); ++code) {
        if (startsWithIgnoringAsciiCase(uri, prefixes[code])) {
            // The prefixes are ASCII, so their length in characters is their
            // length in bytes of the UTF-8 text.
            return {static_cast<UriPrefix>(code), std::string(uri.substr(prefixes[code].size()))};
        }
    }
    return {UriPrefix::empty, std::string(uri)};
}

std::optional<uint8_t> hexNibble(char32_t scalar) {
    if (scalar >= U'0' && scalar <= U'9') {
        return static_cast<uint8_t>(scalar - U'0');
    }
    if (scalar >= U'A' && scalar <= U'F') {
        return static_cast<uint8_t>(scalar - U'A' + 10);
    }
    if (scalar >= U'a' && scalar <= U'f') {
        return static_cast<uint8_t>(scalar - U'a' + 10);
    }
    return std::nullopt;
}

} // namespace carrowin
