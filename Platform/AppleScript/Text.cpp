/*
 * Reads, writes, cuts up and compares UTF-8 text without a Unicode library. The functions that
 * work by character step through the bytes with decode, which moves forward on any input, so
 * broken text still yields pieces and the loops end. Cutting functions return copies of the
 * original bytes or byte ranges, not re-encoded text. Comparisons work on bytes and fold only
 * ASCII letters. Nothing here keeps state between calls.
 */
#include "Platform/AppleScript/Text.hpp"

#include <algorithm>

namespace platform::ascript::text {

namespace {

// Judges by the lead byte alone. Continuation bytes and F8 to FF give 0, while C0 or F5 still get
// a length and are turned down later by the callers' range checks.
int sequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 0;
}

bool isLetterOrDigit(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    }
    // Without a Unicode database, treat non-ASCII as word characters except
    // the common spaces and punctuation a scan or a sentence would contain.
    switch (cp) {
    // These separate words. Everything else beyond ASCII counts as a letter, including the U+FFFD
    // that decode returns for a bad byte.
    case 0xA0: case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2009:
    case 0x200B: case 0x2028: case 0x2029: case 0x3000: case 0x2013: case 0x2014:
    case 0x2018: case 0x2019: case 0x201C: case 0x201D: case 0x2026: case 0xAB:
    case 0xBB: case 0xBF: case 0xA1: case 0xB7:
        return false;
    default:
        return true;
    }
}

// Bytes of 0x80 and up pass unchanged, so folding never damages a multi-byte character or alters
// the length.
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        int n = sequenceLength(c);
        // The length is checked before the continuation bytes are read, so a sequence cut off at
        // the end is refused without reading past it.
        if (n == 0 || i + static_cast<size_t>(n) > s.size()) return false;
        // The mask keeps the payload bits of the lead byte. E2 82 AC has n = 3 and mask 0x0F, so
        // cp goes from 2 to 0x82 to 0x20AC.
        char32_t cp = n == 1 ? c : (c & (0x7F >> n));
        for (int k = 1; k < n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses values written with more bytes than they need, surrogates, and anything above
        // U+10FFFF.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += static_cast<size_t>(n);
    }
    return true;
}

// The caller must make sure pos is below s.size(), since the first byte is read unchecked.
char32_t decode(std::string_view s, size_t& pos) {
    auto c = static_cast<unsigned char>(s[pos]);
    int n = sequenceLength(c);
    if (n <= 1 || pos + static_cast<size_t>(n) > s.size()) {
        ++pos;
        return n == 1 ? c : 0xFFFD;
    }
    char32_t cp = c & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(s[pos + static_cast<size_t>(k)]);
        if ((cc & 0xC0) != 0x80) {
            // Skips only the lead byte, so what follows is not lost: E2 41 42 decodes as U+FFFD,
            // "A", "B".
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms would smuggle ASCII (C0 B0 is "0") past byte-level checks.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += static_cast<size_t>(n);
    return cp;
}

// Reverses decode: U+20AC is written as E2 82 AC. The value is not checked, so the caller must
// pass a valid code point.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Offsets past the end are clamped, and one inside a character counts that character in full. Code
// points from U+10000 take two units: after a two-byte "é" and a four-byte emoji, offset 6 gives
// 3.
size_t utf16Offset(std::string_view s, size_t byteOffset) {
    size_t units = 0;
    size_t pos = 0;
    byteOffset = std::min(byteOffset, s.size());
    while (pos < byteOffset) {
        char32_t cp = decode(s, pos);
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

// One piece per code point, so a combining mark stands alone. Joining the pieces gives back the
// input, invalid bytes included.
std::vector<std::string> characters(std::string_view s) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t start = pos;
        decode(s, pos);
        out.emplace_back(s.substr(start, pos - start));
    }
    return out;
}

// Counts the bytes that are not continuation bytes. That equals characters().size() for valid
// UTF-8, but a stray continuation byte adds nothing here and is a piece of its own there.
size_t characterCount(std::string_view s) {
    size_t n = 0;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    size_t pos = 0;
    // npos means no word is open; otherwise this is the byte where the open word began.
    size_t start = std::string_view::npos;
    char32_t previous = 0;
    while (pos < s.size()) {
        size_t here = pos;
        char32_t cp = decode(s, pos);
        bool inWord = isLetterOrDigit(cp);
        // "3.14", "1,000" and "don't" stay one word, as a reader would count them.
        if (!inWord && start != std::string_view::npos && pos < s.size() && (cp == '.' || cp == ',' || cp == '\'' || cp == 0x2019)) {
            // Looks ahead on a copy, so the next character is still handled by the next round of
            // the loop.
            size_t peek = pos;
            char32_t next = decode(s, peek);
            // In "3.14" the dot has digits on both sides and joins them, while "a.b" becomes two
            // words and the dot ending "costs 5." is left off.
            bool digits = previous >= '0' && previous <= '9' && next >= '0' && next <= '9';
            bool apostrophe = (cp == '\'' || cp == 0x2019) && isLetterOrDigit(next);
            if (digits || apostrophe) inWord = true;
        }
        if (inWord) {
            if (start == std::string_view::npos) start = here;
        } else if (start != std::string_view::npos) {
            out.emplace_back(s.substr(start, here - start));
            start = std::string_view::npos;
        }
        previous = cp;
    }
    if (start != std::string_view::npos) out.emplace_back(s.substr(start));
    return out;
}

std::vector<std::string> paragraphs(std::string_view s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    size_t start = 0;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\r' || s[i] == '\n') {
            out.emplace_back(s.substr(start, i - start));
            // CR LF counts as one break, so "a\r\n\nb" gives "a", an empty paragraph and "b".
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // A trailing line break does not open an empty last paragraph.
    if (start < s.size()) out.emplace_back(s.substr(start));
    return out;
}

// An empty delimiter returns the whole text as one piece, whereas pieceAt and pieceCount then go
// by character. Neighbouring delimiters give empty pieces: "a,,b" has three.
std::vector<std::string> split(std::string_view s, std::string_view delimiter) {
    std::vector<std::string> out;
    if (delimiter.empty()) {
        out.emplace_back(s);
        return out;
    }
    size_t start = 0;
    while (true) {
        size_t hit = s.find(delimiter, start);
        if (hit == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, hit - start));
        start = hit + delimiter.size();
    }
}

std::optional<std::pair<size_t, size_t>> pieceAt(std::string_view s, std::string_view delimiter, size_t index) {
    size_t start = 0;
    if (delimiter.empty()) {
        for (size_t i = 0; i < index && start < s.size(); ++i) decode(s, start);
        if (start >= s.size()) return std::nullopt;
        size_t end = start;
        decode(s, end);
        return std::pair{start, end};
    }
    // Each round skips one delimiter. In "a,b", index 1 starts at byte 2 and gives the range 2 to
    // 3, and index 2 finds no further comma and is absent.
    for (size_t i = 0; i < index; ++i) {
        size_t hit = s.find(delimiter, start);
        if (hit == std::string_view::npos) return std::nullopt;
        start = hit + delimiter.size();
    }
    size_t end = s.find(delimiter, start);
    return std::pair{start, end == std::string_view::npos ? s.size() : end};
}

// Returns how many indexes pieceAt accepts. Empty text has one piece with a delimiter and none
// without.
size_t pieceCount(std::string_view s, std::string_view delimiter) {
    size_t count = 0;
    if (delimiter.empty()) {
        for (size_t pos = 0; pos < s.size(); ++count) decode(s, pos);
        return count;
    }
    for (size_t start = 0;; ++count) {
        size_t hit = s.find(delimiter, start);
        if (hit == std::string_view::npos) return count + 1;
        start = hit + delimiter.size();
    }
}

std::string fold(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Folding never changes a length, so texts of different sizes cannot match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// Tries every byte position. An empty needle is found in any text, even an empty one.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (equalsIgnoringCase(haystack.substr(i, needle.size()), needle)) return true;
    }
    return false;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    return prefix.size() <= s.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
    // The size test must come first: with a longer suffix the subtraction would wrap and substr
    // would throw.
    return suffix.size() <= s.size() && equalsIgnoringCase(s.substr(s.size() - suffix.size()), suffix);
}

// Orders by unsigned byte after folding, which for valid UTF-8 is code point order. A text that is
// the start of another sorts first, so "ab" comes before "abc".
int compareIgnoringCase(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto x = lower(static_cast<unsigned char>(a[i]));
        auto y = lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace platform::ascript::text
