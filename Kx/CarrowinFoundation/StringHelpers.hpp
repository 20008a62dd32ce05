#pragma once

#include "Kx/CarrowinFoundation/DateFormatter.hpp"
#include "Kx/CarrowinFoundation/TimeZone.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text helpers. Text is UTF-8; counts, offsets and lengths are in characters,
// a character being an extended grapheme cluster (a letter with its combining
// marks, a flag, a CR LF pair). None of them logs, throws or keeps state.
namespace carrowin {

// The text cut into its characters, each a view into `text`.
std::vector<std::string_view> characters(std::string_view text);
int64_t characterCount(std::string_view text);

// Tests on one character (a grapheme cluster as characters() gives it).
// The first scalar's value when it is ASCII ("e" + combining accent gives
// 101, CR LF 13); absent otherwise.
std::optional<uint8_t> asciiValue(std::string_view character);
// True when the character sorts between "0" and "9" as text.
bool isDigit(std::string_view character);

// Consecutive pieces of `count` characters; the last may be shorter. Empty
// for an empty text or a count below 1.
std::vector<std::string> split(std::string_view text, int64_t count);
// At most `length` characters from character offset `from`; empty when
// `from` is at or past the end or either argument is negative.
std::string substring(std::string_view text, int64_t from, int64_t length);
// The character at index `at`, or empty text outside the text.
std::string character(std::string_view text, int64_t at);
// The text between the first `from` and the first `to` after it; absent when
// either is missing (an empty delimiter is never found).
std::optional<std::string> slice(std::string_view text, std::string_view from, std::string_view to);

// A decimal integer with an optional sign and nothing else (no spaces) in the
// int64 range; `defaultValue` for anything else.
int64_t toInteger(std::string_view text, int64_t defaultValue);

// Parses the whole text with a date pattern (default "yyyy-MM-dd HH:mm:ss"),
// a locale (default "en_US_POSIX") and a time zone (default the current one).
std::optional<platform::Date> parseDate(std::string_view text,
                                        const std::optional<std::string>& pattern = std::nullopt,
                                        const std::optional<std::string>& locale = std::nullopt,
                                        const std::optional<TimeZone>& timezone = std::nullopt);
// Parses a date without time in the given style, current locale and zone.
std::optional<platform::Date> parseDate(std::string_view text, DateStyle style);

platform::Data utf8Data(std::string_view text);
// Each character's code as two hex digits: the first scalar when it is ASCII,
// else 00 ("é1" gives 0031, a CR LF pair 0D).
std::string hexString(std::string_view text);

// Percent-encoding for web-form values: letters, marks and numbers of every
// script stay, as do * - . _ (and the space when plusForSpace, which then
// becomes +); every other character is written as %XX per UTF-8 byte.
// Absent only for text that is not UTF-8.
std::optional<std::string> addingPercentEncodingForWebForm(std::string_view text, bool plusForSpace = false);

// A request for a URL, as the HTTP layer takes it.
struct UrlRequest {
    enum class CachePolicy { useProtocolCachePolicy };
    std::string url;
    CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
    double timeoutInterval = 60;
};
// Absent when the text is no valid URI reference (RFC 3986): empty, holding
// characters outside its set, a bad %-escape or a malformed scheme.
std::optional<UrlRequest> urlRequest(std::string_view urlString);

bool containsCaseInsensitive(std::string_view text, std::string_view other);

enum CompareOption : unsigned { caseInsensitive = 1u << 0 };
using CompareOptions = unsigned;
// True when every text of `strings` occurs in order, each after the end of
// the previous one; true for an empty list.
bool contains(std::string_view text, const std::vector<std::string>& strings, CompareOptions options = 0);

// text =~ pattern: the pattern compiles and matches somewhere in the text.
bool matchesPattern(std::string_view text, std::string_view pattern);

// Puts `pad` (toLength - count) times in front of or behind a shorter text.
// The pad is repeated whole, so a longer pad overshoots `toLength`.
std::string padding(std::string_view text, int64_t toLength, std::string_view pad, bool atBegin);

// File-name extension edits on plain text, for names and keys that are not
// paths on disk. Real file paths use std::filesystem::path (replace_extension
// and friends): these helpers cut at the last "." even inside a folder name.
//
// Removes ".<ext>" from the end, or with no ext everything from the last
// "."; then appends ".<add>" when given, even when it is already there.
void removePathExtension(std::string& text, const std::optional<std::string>& ext = std::nullopt,
                         const std::optional<std::string>& add = std::nullopt);
// The same removal; then appends ".<adding>" only when not already there.
std::string removingPathExtension(std::string_view text, const std::optional<std::string>& ext = std::nullopt,
                                  const std::optional<std::string>& adding = std::nullopt);
// The text with ".<ext>" appended unless it ends with it already.
std::string makeSureIfPathExtension(std::string_view text, std::string_view ext);

} // namespace carrowin
