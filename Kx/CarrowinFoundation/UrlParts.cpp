/*
 * Takes URL texts apart, changes or reads one part, and puts them together again. The public
 * functions start with split(), which first checks the characters with isValid() and then cuts the
 * text into optional components; Components::text() joins them back. Query readers pass the raw
 * query through queryItems(), which decodes names and values, while the appending function encodes
 * what it adds and leaves the existing query untouched. There is no shared state, and the in-place
 * variants just assign the result of the copying ones.
 */
#include "Kx/CarrowinFoundation/UrlParts.hpp"

#include "Platform/Core/Integers.hpp"

#include <cctype>
#include <vector>

namespace carrowin {

namespace {

// The cast is needed because char may be signed, and std::isalnum is undefined for negative values
// other than EOF.
bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

int hexValue(char c) { return platform::hexDigitValue(static_cast<uint8_t>(c)); }

// An absent value stands for an item without "=", as in "a", while "a=" has a present but empty
// value.
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

} // namespace

// Accepts only letters, digits and the listed punctuation, so a space must already be
// percent-encoded. Each "%" needs two hex digits after it: "a%20" passes, "a%2" does not. The
// empty text is refused.
bool UrlParts::isValid(std::string_view url) {
    if (url.empty()) {
        return false;
    }
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    for (size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (std::isalnum(static_cast<unsigned char>(c))) {
            continue;
        }
        if (allowed.find(c) == std::string_view::npos) {
            return false;
        }
        if (c == '%' && (i + 2 >= url.size() || hexValue(url[i + 1]) < 0 || hexValue(url[i + 2]) < 0)) {
            return false;
        }
    }
    return true;
}

// The order of the cuts matters. The fragment goes first because it may contain "?", and the query
// goes before the scheme check so that a ":" in a query value is not taken for the end of a
// scheme.
std::optional<UrlParts::Components> UrlParts::split(std::string_view url) {
    if (!isValid(url)) {
        return std::nullopt;
    }
    Components parts;
    std::string_view rest = url;
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    // A scheme needs a leading letter and only scheme characters up to the first colon. In "a/b:c"
    // the "/" rules that out, so the whole text remains a path.
    if (auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0 &&
                                     std::isalpha(static_cast<unsigned char>(rest[0]))) {
        bool scheme = true;
        for (char c : rest.substr(0, colon)) {
            scheme = scheme && isSchemeChar(c);
        }
        if (scheme) {
            parts.scheme = std::string(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        // Without a slash, find() gives npos, the authority takes all that is left and the path is
        // empty.
        const size_t slash = rest.find('/');
        parts.authority = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    parts.path = std::string(rest);
    return parts;
}

// Delimiters are written for present parts even when those are empty, so "a?" keeps its "?" and an
// unchanged split gives back the same text.
std::string UrlParts::Components::text() const {
    std::string result;
    if (scheme) {
        result += *scheme + ":";
    }
    if (authority) {
        result += "//" + *authority;
    }
    result += path;
    if (query) {
        result += "?" + *query;
    }
    if (fragment) {
        result += "#" + *fragment;
    }
    return result;
}

std::string UrlParts::percentDecoded(std::string_view text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is copied as it stands. "%2F" becomes 2 * 16 + 15
        // = 47, which is "/". A "+" stays a plus and is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

// Works byte by byte, so a UTF-8 character of several bytes becomes several escapes. The byte 0xC3
// has the halves 12 and 3 and gives "%C3".
std::string UrlParts::percentEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    static constexpr std::string_view kept = "-._~!$'()*,;:@/?";
    std::string result;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || kept.find(c) != std::string_view::npos) {
            result += c;
        } else {
            result += '%';
            result += digits[byte >> 4];
            result += digits[byte & 0x0F];
        }
    }
    return result;
}

namespace {

// Cutting at "&" and "=" comes before decoding, so an escaped "%26" in a value cannot start a new
// item. The decoder comes in as a pointer because percentDecoded() is private to UrlParts and this
// free function cannot name it.
std::vector<QueryItem> queryItems(const std::string& query, std::string (*decode)(std::string_view)) {
    std::vector<QueryItem> items;
    if (query.empty()) {
        return items;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = query.find('&', start);
        // For the last piece end is npos, and the oversized count is clamped by substr() to the
        // rest of the text. An empty piece, as between the two "&" of "a&&b", still gives an item
        // with an empty name.
        const std::string_view piece = std::string_view(query).substr(start, end - start);
        const size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            items.push_back({decode(piece), std::nullopt});
        } else {
            items.push_back({decode(piece.substr(0, equals)), decode(piece.substr(equals + 1))});
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return items;
}

} // namespace

std::optional<UrlParts::Parameters> UrlParts::queryParameters(std::string_view url) {
    auto parts = split(url);
    if (!parts || !parts->query) {
        return std::nullopt;
    }
    Parameters parameters;
    for (auto& item : queryItems(*parts->query, &UrlParts::percentDecoded)) {
        if (item.value) {
            parameters[item.name] = *item.value;
        } else {
            // For "x?a=1&a" this leaves an empty map, which differs from the absent result of a
            // URL without a query.
            parameters.erase(item.name);
        }
    }
    return parameters;
}

std::string UrlParts::appendingQueryParameters(std::string_view url, const Parameters& parameters) {
    auto parts = split(url);
    if (!parts) {
        return std::string(url);
    }
    std::string query = parts->query.value_or("");
    // Entries follow the map's sorted key order and come after the existing query. Names already
    // present are not replaced: adding a=2 to "x?a=1" gives "x?a=1&a=2".
    for (const auto& [name, value] : parameters) {
        if (!query.empty()) {
            query += "&";
        }
        query += percentEncoded(name) + "=" + percentEncoded(value);
    }
    // With no parameters the query is left as it was, so no bare "?" is added to a URL that had
    // none.
    if (!parameters.empty()) {
        parts->query = query;
    }
    return parts->text();
}

void UrlParts::appendQueryParameters(std::string& url, const Parameters& parameters) {
    url = appendingQueryParameters(url, parameters);
}

std::optional<std::string> UrlParts::queryValue(std::string_view url, std::string_view name) {
    auto parts = split(url);
    if (!parts || !parts->query) {
        return std::nullopt;
    }
    for (auto& item : queryItems(*parts->query, &UrlParts::percentDecoded)) {
        // An item without "=" ends the search with an absent value, even if a later item of the
        // same name has one.
        if (item.name == name) {
            return item.value;
        }
    }
    return std::nullopt;
}

std::string UrlParts::deletingAllPathComponents(std::string_view url) {
    auto parts = split(url);
    if (!parts || parts->path.empty()) {
        return std::string(url);
    }
    parts->path = parts->path.starts_with('/') ? "/" : "";
    return parts->text();
}

void UrlParts::deleteAllPathComponents(std::string& url) { url = deletingAllPathComponents(url); }

std::optional<std::string> UrlParts::droppedScheme(std::string_view url) {
    auto parts = split(url);
    if (!parts) {
        return std::nullopt;
    }
    std::string_view rest;
    if (parts->scheme) {
        const size_t drop = parts->scheme->size() + 3;
        rest = drop <= url.size() ? url.substr(drop) : std::string_view();
    } else if (parts->authority) {
        // An authority without a scheme means the text began with "//", so these two characters
        // are there to drop.
        rest = url.substr(2);
    } else {
        return std::string(url);
    }
    if (!isValid(rest)) {
        return std::nullopt;
    }
    return std::string(rest);
}

} // namespace carrowin
