#include "Kx/Server/SecretMask.hpp"

#include <array>

namespace kx {

namespace kx_secret_mask_detail {
namespace {

const std::array<std::string_view, 7> kSecretKeys = {"Password phrase", "PIN", "f1", "f2", "f3",
                                                      "PellamApiLogin", "PellamApiPassword"};

constexpr size_t kNotFound = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

size_t skipSpace(std::string_view text, size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    return at;
}

// Where `literal` ends when it stands at `at`, else kNotFound.
size_t expect(std::string_view text, size_t at, std::string_view literal) {
    if (at == kNotFound || text.substr(at, literal.size()) != literal) return kNotFound;
    return at + literal.size();
}

size_t expectSecretKey(std::string_view text, size_t at) {
    for (const auto key : kSecretKeys) {
        if (const auto end = expect(text, at, key); end != kNotFound) return end;
    }
    return kNotFound;
}

// `<name> KEY </name> <value>`: where the value's content starts.
size_t xmlSecretValueStart(std::string_view text, size_t at) {
    auto next = expect(text, at, "<name>");
    if (next == kNotFound) return kNotFound;
    next = expectSecretKey(text, skipSpace(text, next));
    if (next == kNotFound) return kNotFound;
    next = expect(text, skipSpace(text, next), "</name>");
    if (next == kNotFound) return kNotFound;
    return expect(text, skipSpace(text, next), "<value>");
}

// `"KEY": ` or its escaped form `\"KEY\": ` of JSON inside a string.
size_t jsonSecretValueStart(std::string_view text, size_t at) {
    if (text[at] == '\\') ++at;
    auto next = expectSecretKey(text, expect(text, at, "\""));
    if (next == kNotFound) return kNotFound;
    if (next < text.size() && text[next] == '\\') ++next;
    next = expect(text, next, "\"");
    if (next == kNotFound) return kNotFound;
    next = expect(text, skipSpace(text, next), ":");
    return next == kNotFound ? kNotFound : skipSpace(text, next);
}

// Where the JSON value starting at `at` ends; the text's end for a string
// that is never closed. `at` itself when there is no value there.
size_t jsonValueEnd(std::string_view text, size_t at) {
    const size_t size = text.size();
    if (text.substr(at, 2) == "\\\"") {
        // A string of JSON that travels inside a string: it ends at the next
        // escaped quote.
        for (size_t index = at + 2; index < size; ++index) {
            if (text[index] != '\\') continue;
            if (index + 1 < size && text[index + 1] == '"') return index + 2;
            ++index;
        }
        return size;
    }
    if (at < size && text[at] == '"') {
        for (size_t index = at + 1; index < size; ++index) {
            if (text[index] == '"') return index + 1;
            if (text[index] == '\\') ++index;
        }
        return size;
    }
    size_t index = at;
    while (index < size && text[index] != ',' && text[index] != '}' && text[index] != ']' && !isSpace(text[index])) {
        ++index;
    }
    return index;
}

} // namespace
} // namespace kx_secret_mask_detail

// One pass, never looking back: replies are read at any size, and a value
// cut off by the end of the reply is hidden up to that end.
std::string SecretMask::masked(std::string_view text) {
    namespace detail = kx_secret_mask_detail;
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '<') {
            if (const auto start = detail::xmlSecretValueStart(text, at); start != detail::kNotFound) {
                const auto end = text.find("</value>", start);
                out.append(text.substr(copied, start - copied)).append(mask);
                copied = at = (end == detail::kNotFound ? text.size() : end);
                continue;
            }
        } else if (c == '"' || c == '\\') {
            if (const auto start = detail::jsonSecretValueStart(text, at); start != detail::kNotFound) {
                if (const auto end = detail::jsonValueEnd(text, start); end != start) {
                    out.append(text.substr(copied, start - copied)).append("\"").append(mask).append("\"");
                    copied = at = end;
                    continue;
                }
            }
        }
        ++at;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace kx
