/*
 * Helpers for UTF-8 text: cutting and counting, searching, reading numbers and dates, encoding,
 * URL checks and path extensions. Cutting by position, counting and padding rest on boundaries,
 * which finds user-visible characters with ICU, so their positions and lengths are characters and
 * not bytes. slice and the extension helpers compare plain bytes, and the case-insensitive
 * searches do so after case folding. toInteger and the URL helpers report unfit text through a
 * default or an absent result.
 */
#include "Kx/CarrowinFoundation/StringHelpers.hpp"

#include "Kx/CarrowinFoundation/RegularExpression.hpp"

#include "Kx/CarrowinFoundation/IcuText.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace carrowin {
namespace {

// Byte offsets of the character boundaries, 0 and text.size() included.
std::vector<size_t> boundaries(std::string_view text) {
    // Holds n + 1 offsets for n characters: "ab" gives 0, 1, 2 and empty text just 0. Callers rely
    // on this when they subtract 1 from the size.
    std::vector<size_t> result{0};
    if (text.empty()) {
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps the division independent of the user's language.
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // The UText reads the UTF-8 bytes in place, so the iterator's positions are byte offsets into
    // text and need no conversion from UTF-16.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        utext_close(utext);
        // Without segmentation every byte counts as a character.
        for (size_t i = 1; i <= text.size(); ++i) {
            result.push_back(i);
        }
        return result;
    }
    iterator->setText(utext, status);
    for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
        result.push_back(static_cast<size_t>(at));
    }
    utext_close(utext);
    return result;
}

using icutext::unicode;

using icutext::utf8;

// Folding can change the length, as "ß" becomes "ss", so an offset in the folded text must not be
// used in the original.
std::string caseFolded(std::string_view text) {
    return utf8(unicode(text).foldCase());
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// With an extension given, only that one is cut: "archive.tar.gz" with "gz" shrinks from 14 to 14
// - 2 - 1 = 11 bytes, "archive.tar", and with "zip" stays as it is. Without one, everything from
// the last dot goes.
void removeExtension(std::string& text, const std::optional<std::string>& ext) {
    if (ext) {
        if (text.ends_with("." + *ext)) {
            text.resize(text.size() - ext->size() - 1);
        }
        return;
    }
    if (const auto dot = text.rfind('.'); dot != std::string::npos) {
        text.resize(dot);
    }
}

} // namespace

// The views point into text, so they are valid only while its storage is.
std::vector<std::string_view> characters(std::string_view text) {
    const auto bounds = boundaries(text);
    std::vector<std::string_view> result;
    result.reserve(bounds.size() - 1);
    for (size_t i = 1; i < bounds.size(); ++i) {
        result.push_back(text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]));
    }
    return result;
}

int64_t characterCount(std::string_view text) {
    return static_cast<int64_t>(boundaries(text).size() - 1);
}

// Looks at the first byte only: an "e" followed by a combining accent is one character and still
// gives 101.
std::optional<uint8_t> asciiValue(std::string_view character) {
    if (character.empty() || static_cast<uint8_t>(character.front()) >= 0x80) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(character.front());
}

// Expects a single character. Longer texts are compared byte by byte as well, so "10" also lies
// between "0" and "9".
bool isDigit(std::string_view character) {
    // UTF-8 bytes order like the scalars they encode.
    return character >= "0" && character <= "9";
}

// The last piece may be shorter: "abcde" with count 2 gives "ab", "cd", "e". Empty text gives no
// pieces.
std::vector<std::string> split(std::string_view text, int64_t count) {
    std::vector<std::string> pieces;
    if (count < 1) {
        return pieces;
    }
    const auto bounds = boundaries(text);
    const size_t characters = bounds.size() - 1;
    for (size_t start = 0; start < characters; start += static_cast<size_t>(count)) {
        const size_t end = std::min(characters, start + static_cast<size_t>(count));
        pieces.emplace_back(text.substr(bounds[start], bounds[end] - bounds[start]));
    }
    return pieces;
}

std::string substring(std::string_view text, int64_t from, int64_t length) {
    if (from < 0 || length <= 0) {
        return {};
    }
    const auto bounds = boundaries(text);
    const auto characters = static_cast<int64_t>(bounds.size() - 1);
    if (from >= characters) {
        return {};
    }
    // Limits the length before adding, so a huge one cannot overflow: with 5 characters, from 3
    // and the largest int64, end is 3 + 2 = 5. The check above keeps characters - from positive.
    const int64_t end = from + std::min(length, characters - from);
    return std::string(text.substr(bounds[static_cast<size_t>(from)], bounds[static_cast<size_t>(end)] - bounds[static_cast<size_t>(from)]));
}

std::string character(std::string_view text, int64_t at) {
    return at < 0 ? std::string() : substring(text, at, 1);
}

// Returns what lies between the first from and the next to after it: for "a[b]c" with "[" and "]",
// content starts at 2, the end is found at 3, and the result is "b". Searching behind from lets
// both markers be the same text.
std::optional<std::string> slice(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty() || to.empty()) {
        return std::nullopt;
    }
    const auto start = text.find(from);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const auto contentStart = start + from.size();
    const auto end = text.find(to, contentStart);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(text.substr(contentStart, end - contentStart));
}

int64_t toInteger(std::string_view text, int64_t defaultValue) {
    std::string_view digits = text;
    bool negative = false;
    // The plus sign has to be dropped here, since from_chars does not accept one.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isAsciiDigit)) {
        return defaultValue;
    }
    // from_chars takes the minus sign itself, so the int64 minimum reads.
    const std::string normalized = negative ? "-" + std::string(digits) : std::string(digits);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
    // Only digits and at most one minus get this far, so what fails is a number out of range:
    // "9223372036854775808", one above the int64 maximum, gives defaultValue.
    if (error != std::errc() || end != normalized.data() + normalized.size()) {
        return defaultValue;
    }
    return value;
}

std::optional<platform::Date> parseDate(std::string_view text, const std::optional<std::string>& pattern,
                                        const std::optional<std::string>& locale,
                                        const std::optional<TimeZone>& timezone) {
    auto formatter = DateFormatter::withPattern(pattern.value_or("yyyy-MM-dd HH:mm:ss"));
    // The fixed POSIX locale keeps parsing independent of the user's regional settings unless the
    // caller names a locale.
    formatter.setLocale(locale.value_or("en_US_POSIX"));
    if (timezone) {
        formatter.setTimeZone(*timezone);
    }
    return formatter.date(text);
}

std::optional<platform::Date> parseDate(std::string_view text, DateStyle style) {
    return DateFormatter(style, DateStyle::none).date(text);
}

platform::Data utf8Data(std::string_view text) {
    return platform::Data::fromString(text);
}

// Writes two digits for each character, not each byte. One whose first byte is outside ASCII
// counts as 00, so "Aé" gives "4100".
std::string hexString(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    for (const auto character : characters(text)) {
        const auto first = static_cast<uint8_t>(character.front());
        const uint8_t code = first < 0x80 ? first : 0;
        result.push_back(digits[code >> 4]);
        result.push_back(digits[code & 0x0F]);
    }
    return result;
}

std::optional<std::string> addingPercentEncodingForWebForm(std::string_view text, bool plusForSpace) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 scalar = 0;
        // Moves i past one scalar, so its bytes are those from start up to i. Malformed UTF-8
        // makes scalar negative and the whole result absent.
        U8_NEXT(bytes, i, length, scalar);
        if (scalar < 0) {
            return std::nullopt;
        }
        // Letters, marks and numbers of any script stay as they are, so "é" is not encoded, while
        // "&" becomes %26 and "€" becomes %E2%82%AC.
        const auto category = U_GET_GC_MASK(scalar);
        const bool allowed = (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || scalar == '*' ||
                             scalar == '-' || scalar == '.' || scalar == '_' || (plusForSpace && scalar == ' ');
        if (allowed) {
            result.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        } else {
            for (int32_t b = start; b < i; ++b) {
                result.push_back('%');
                result.push_back(digits[bytes[b] >> 4]);
                result.push_back(digits[bytes[b] & 0x0F]);
            }
        }
    }
    // Spaces were let through above only to be replaced here. A plus sign in the input is already
    // %2B by now, so the two stay distinct.
    if (plusForSpace) {
        std::replace(result.begin(), result.end(), ' ', '+');
    }
    return result;
}

std::optional<UrlRequest> urlRequest(std::string_view urlString) {
    if (urlString.empty()) {
        return std::nullopt;
    }
    static constexpr std::string_view allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
    for (size_t i = 0; i < urlString.size(); ++i) {
        const char c = urlString[i];
        if (c == '%') {
            // A percent sign needs two hex digits after it: in "a%4", i is 1 and 1 + 2 reaches the
            // size 3, so the text is refused before reading past its end.
            if (i + 2 >= urlString.size() || !isHexDigit(urlString[i + 1]) || !isHexDigit(urlString[i + 2])) {
                return std::nullopt;
            }
            i += 2;
        } else if (allowed.find(c) == std::string_view::npos) {
            return std::nullopt;
        }
    }
    // A colon before any "/", "?" or "#" ends a scheme, which must be a
    // letter followed by letters, digits, "+", "-" or ".".
    const auto colon = urlString.find(':');
    const auto firstDelimiter = urlString.find_first_of("/?#");
    if (colon != std::string_view::npos && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        const auto scheme = urlString.substr(0, colon);
        if (scheme.empty() || !isAsciiAlpha(scheme.front()) ||
            !std::all_of(scheme.begin(), scheme.end(),
                         [](char c) { return isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.'; })) {
            return std::nullopt;
        }
    }
    return UrlRequest{std::string(urlString)};
}

// An empty other is found in every text, unlike an empty entry in the list that contains takes.
bool containsCaseInsensitive(std::string_view text, std::string_view other) {
    return caseFolded(text).find(caseFolded(other)) != std::string::npos;
}

bool contains(std::string_view text, const std::vector<std::string>& strings, CompareOptions options) {
    const bool fold = (options & caseInsensitive) != 0;
    const std::string haystack = fold ? caseFolded(text) : std::string(text);
    size_t start = 0;
    for (const auto& needle : strings) {
        const std::string pattern = fold ? caseFolded(needle) : needle;
        // An empty text is found nowhere, as in the platform's search.
        const auto at = pattern.empty() ? std::string::npos : haystack.find(pattern, start);
        if (at == std::string::npos) {
            return false;
        }
        // The next search starts behind this hit, so the strings must occur in list order without
        // overlapping: "abc" with "ab", "bc" fails, because "bc" is sought from 2 on. An empty
        // list gives true.
        start = at + pattern.size();
    }
    return true;
}

// Finds the pattern anywhere in the text, not only across the whole of it. A pattern that does not
// compile matches nothing, and it is compiled again on each call.
bool matchesPattern(std::string_view text, std::string_view pattern) {
    const auto expression = RegularExpression::make(pattern);
    return expression && expression->match(text);
}

std::string padding(std::string_view text, int64_t toLength, std::string_view pad, bool atBegin) {
    const int64_t count = characterCount(text);
    if (count >= toLength) {
        return std::string(text);
    }
    std::string padText;
    // Adds one whole pad per missing character: "7" to length 3 with "0" at the beginning gives
    // "007". Only a pad of one character is sure to hit toLength exactly.
    for (int64_t i = count; i < toLength; ++i) {
        padText.append(pad);
    }
    return atBegin ? padText + std::string(text) : std::string(text) + padText;
}

void removePathExtension(std::string& text, const std::optional<std::string>& ext, const std::optional<std::string>& add) {
    removeExtension(text, ext);
    if (add) {
        // Added even when nothing was removed: "a.txt" with ext "zip" and add "bak" becomes
        // "a.txt.bak".
        text += "." + *add;
    }
}

std::string removingPathExtension(std::string_view text, const std::optional<std::string>& ext,
                                  const std::optional<std::string>& adding) {
    std::string result(text);
    removeExtension(result, ext);
    // Unlike removePathExtension, this does not double an ending that is already there: "a.txt.gz"
    // without ext becomes "a.txt", and adding "txt" leaves it so.
    if (adding && !result.ends_with("." + *adding)) {
        result += "." + *adding;
    }
    return result;
}

// The comparison is case-sensitive: "a.TXT" with "txt" becomes "a.TXT.txt".
std::string makeSureIfPathExtension(std::string_view text, std::string_view ext) {
    const std::string ending = "." + std::string(ext);
    return text.ends_with(ending) ? std::string(text) : std::string(text) + ending;
}

} // namespace carrowin
