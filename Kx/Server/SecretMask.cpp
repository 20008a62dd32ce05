#include "Kx/Server/SecretMask.hpp"

#include <array>
#include <charconv>
#include <optional>

namespace kx {

namespace kx_secret_mask_detail {
namespace {

const std::array<std::string_view, 7> kSecretKeys = {"Password phrase", "PIN", "f1", "f2", "f3",
                                                      "PellamApiLogin", "PellamApiPassword"};

constexpr size_t kNotFound = std::string_view::npos;

// A character as a reader of the text ends up seeing it, and where the
// next one starts in the text. A reply's text is masked as it will be read:
// a quote may stand there as `"`, `&quot;`, `&#34;`, `&#x22;`, `&#0034;`,
// once more escaped (`&amp;quot;`), and a key's letters may be references
// too. JSON's `\uXXXX` of a plain ASCII character reads as that character;
// an escaped quote or backslash stays an escape, which the JSON forms below
// tell apart. The printable rendering of a reply shows line ends and tabs
// as "[0A]", "[0D]", "[09]": those read as white space.
struct Decoded {
    char c;
    size_t next;
};

// Characters outside ASCII are never part of what is looked for.
constexpr char kOther = '\x7F';

// The reference whose name starts at `at` (just after its "&").
std::optional<Decoded> referenceBody(std::string_view text, size_t at) {
    const auto rest = text.substr(std::min(at, text.size()));
    const auto named = [&](std::string_view name, char c) -> std::optional<Decoded> {
        if (rest.starts_with(name)) return Decoded{c, at + name.size()};
        return std::nullopt;
    };
    if (auto found = named("quot;", '"')) return found;
    if (auto found = named("amp;", '&')) return found;
    if (auto found = named("apos;", '\'')) return found;
    if (auto found = named("lt;", '<')) return found;
    if (auto found = named("gt;", '>')) return found;
    if (!rest.starts_with("#")) return std::nullopt;
    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    const size_t digitsStart = hex ? 2 : 1;
    const auto semicolon = rest.find(';', digitsStart);
    // Longer runs of digits are no character of any use here.
    if (semicolon == kNotFound || semicolon == digitsStart || semicolon - digitsStart > 12) return std::nullopt;
    uint64_t scalar = 0;
    const auto* first = rest.data() + digitsStart;
    const auto* last = rest.data() + semicolon;
    const auto result = std::from_chars(first, last, scalar, hex ? 16 : 10);
    if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
    return Decoded{scalar < 0x80 ? static_cast<char>(scalar) : kOther, at + semicolon + 1};
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Decoded xmlAt(std::string_view text, size_t at) {
    const char c = text[at];
    if (c == '[' && at + 3 < text.size() && text[at + 1] == '0' && text[at + 3] == ']') {
        const char digit = text[at + 2];
        if (digit == '9' || digit == 'A' || digit == 'B' || digit == 'C' || digit == 'D') return {' ', at + 4};
    }
    if (c != '&') return {static_cast<uint8_t>(c) < 0x80 ? c : kOther, at + 1};
    auto decoded = referenceBody(text, at + 1);
    if (!decoded) return {'&', at + 1};
    // "&amp;quot;": a reference whose "&" is itself a reference.
    while (decoded->c == '&') {
        const auto inner = referenceBody(text, decoded->next);
        if (!inner) break;
        decoded = inner;
    }
    return *decoded;
}

Decoded decodedAt(std::string_view text, size_t at) {
    const auto decoded = xmlAt(text, at);
    if (decoded.c != '\\' || decoded.next >= text.size()) return decoded;
    auto next = xmlAt(text, decoded.next);
    if (next.c != 'u') return decoded;
    uint32_t scalar = 0;
    for (int digit = 0; digit < 4; ++digit) {
        if (next.next >= text.size()) return decoded;
        next = xmlAt(text, next.next);
        const int value = hexDigit(next.c);
        if (value < 0) return decoded;
        scalar = scalar << 4 | static_cast<uint32_t>(value);
    }
    if (scalar == '"' || scalar == '\\') return decoded;
    return {scalar < 0x80 ? static_cast<char>(scalar) : kOther, next.next};
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

size_t skipSpace(std::string_view text, size_t at) {
    while (at < text.size()) {
        const auto decoded = decodedAt(text, at);
        if (!isSpace(decoded.c)) break;
        at = decoded.next;
    }
    return at;
}

// Where `literal` ends when it stands at `at`, else kNotFound.
size_t expect(std::string_view text, size_t at, std::string_view literal) {
    if (at == kNotFound) return kNotFound;
    for (const char c : literal) {
        if (at >= text.size()) return kNotFound;
        const auto decoded = decodedAt(text, at);
        if (decoded.c != c) return kNotFound;
        at = decoded.next;
    }
    return at;
}

size_t expectSecretKey(std::string_view text, size_t at) {
    for (const auto key : kSecretKeys) {
        if (const auto end = expect(text, at, key); end != kNotFound) return end;
    }
    return kNotFound;
}

// Where `literal` next stands from `at` on, else kNotFound.
size_t find(std::string_view text, size_t at, std::string_view literal) {
    while (at < text.size()) {
        if (expect(text, at, literal) != kNotFound) return at;
        at = decodedAt(text, at).next;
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

// A quote of JSON at `at`: plain (`"`), or escaped (`\"` or `\u0022`) as
// it is in JSON that travels inside a JSON string.
struct Quote {
    bool escaped;
    size_t next;
};

std::optional<Quote> quoteAt(std::string_view text, size_t at) {
    if (at >= text.size()) return std::nullopt;
    const auto decoded = decodedAt(text, at);
    if (decoded.c == '"') return Quote{false, decoded.next};
    if (decoded.c != '\\') return std::nullopt;
    if (const auto end = expect(text, decoded.next, "\""); end != kNotFound) return Quote{true, end};
    for (const auto form : {"u0022", "U0022"}) {
        if (const auto end = expect(text, decoded.next, form); end != kNotFound) return Quote{true, end};
    }
    return std::nullopt;
}

// `"KEY": ` in any form of its quotes: where the value starts.
size_t jsonSecretValueStart(std::string_view text, size_t at) {
    const auto open = quoteAt(text, at);
    if (!open) return kNotFound;
    const auto key = expectSecretKey(text, open->next);
    if (key == kNotFound) return kNotFound;
    const auto close = quoteAt(text, key);
    if (!close) return kNotFound;
    const auto colon = expect(text, skipSpace(text, close->next), ":");
    return colon == kNotFound ? kNotFound : skipSpace(text, colon);
}

// Where the JSON value starting at `at` ends; the text's end for a string
// that is never closed. `at` itself when there is no value there.
size_t jsonValueEnd(std::string_view text, size_t at) {
    const size_t size = text.size();
    if (const auto open = quoteAt(text, at)) {
        for (size_t index = open->next; index < size;) {
            if (const auto quote = quoteAt(text, index)) {
                // An escaped quote ends a string that began with one; inside
                // a plain string it is part of the text.
                if (quote->escaped == open->escaped) return quote->next;
                index = quote->next;
                continue;
            }
            const auto decoded = decodedAt(text, index);
            index = decoded.next;
            // A backslash escapes the next character of a plain string.
            if (decoded.c == '\\' && !open->escaped && index < size) index = decodedAt(text, index).next;
        }
        return size;
    }
    size_t index = at;
    while (index < size) {
        const auto decoded = decodedAt(text, index);
        if (decoded.c == ',' || decoded.c == '}' || decoded.c == ']' || decoded.c == '<' || isSpace(decoded.c)) break;
        index = decoded.next;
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
        const auto decoded = detail::decodedAt(text, at);
        if (decoded.c == '<') {
            if (const auto start = detail::xmlSecretValueStart(text, at); start != detail::kNotFound) {
                const auto end = detail::find(text, start, "</value>");
                out.append(text.substr(copied, start - copied)).append(mask);
                copied = at = (end == detail::kNotFound ? text.size() : end);
                continue;
            }
        } else if (decoded.c == '"' || decoded.c == '\\') {
            if (const auto start = detail::jsonSecretValueStart(text, at); start != detail::kNotFound) {
                if (const auto end = detail::jsonValueEnd(text, start); end != start) {
                    out.append(text.substr(copied, start - copied)).append("\"").append(mask).append("\"");
                    copied = at = end;
                    continue;
                }
            }
        }
        at = decoded.next;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace kx
