/*
 * Runs ICU regular expressions over UTF-8 text. A pattern is compiled once and kept behind a
 * pointer; each search converts its text to UTF-16 and walks it with a new matcher in eachMatch,
 * whose callback decides whether to go on. ICU offsets count UTF-16 units: matches returns them
 * unchanged, while matchValues and firstMatchGroup cut the converted text and turn the pieces back
 * into UTF-8.
 */
#include "Kx/CarrowinFoundation/RegularExpression.hpp"

#include "Kx/CarrowinFoundation/IcuText.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace carrowin {

// Keeps ICU types out of the header. The header sees only an incomplete type, so the destructor
// and the moves must be defaulted in this file, after this definition.
struct RegularExpression::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

using icutext::unicode;

// Translates bit by bit, because ICU numbers its flags differently. Options 17, which is 1 | 16,
// gives the case-insensitive and multiline flags; bits with no option here are ignored.
uint32_t icuFlags(RegularExpression::Options options) {
    uint32_t flags = 0;
    if (options & RegularExpression::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & RegularExpression::allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options & RegularExpression::dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & RegularExpression::anchorsMatchLines) flags |= UREGEX_MULTILINE;
    return flags;
}

// Gives null on failure: the public constructor turns that into an exception, make into an absent
// result.
std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern, RegularExpression::Options options) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(unicode(pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return compiled;
}

// Runs `onMatch(matcher)` for every match over the whole text.
template <class OnMatch>
void eachMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text, OnMatch onMatch) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to the text without copying it, so text has to stay alive and unchanged
    // for the whole loop.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) {
        return;
    }
    while (matcher->find(status) && U_SUCCESS(status)) {
        // A false from the callback ends the search, which is how match and firstMatchGroup stop
        // at the first match.
        if (!onMatch(*matcher)) {
            return;
        }
    }
}

std::optional<RegularExpression::Range> groupRange(icu::RegexMatcher& matcher, int32_t group) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t start = matcher.start(group, status);
    const int32_t end = matcher.end(group, status);
    // A group that took no part has start -1 with no error status: for (a)|(b) on "b", group 1
    // starts at -1 and group 2 at 0.
    if (U_FAILURE(status) || start < 0) {
        return std::nullopt;
    }
    return RegularExpression::Range{start, end - start};
}

std::optional<std::string> groupText(const icu::UnicodeString& text, const std::optional<RegularExpression::Range>& range) {
    if (!range) {
        return std::nullopt;
    }
    const auto start = static_cast<int32_t>(range->location);
    const auto end = static_cast<int32_t>(range->location + range->length);
    // A range that cuts a surrogate pair has no position in the UTF-8 text.
    if ((start > 0 && start < text.length() && U16_IS_TRAIL(text.charAt(start)) && U16_IS_LEAD(text.charAt(start - 1))) ||
        (end > 0 && end < text.length() && U16_IS_TRAIL(text.charAt(end)) && U16_IS_LEAD(text.charAt(end - 1)))) {
        return std::nullopt;
    }
    std::string result;
    text.tempSubStringBetween(start, end).toUTF8String(result);
    return result;
}

} // namespace

RegularExpression::RegularExpression(std::string pattern, std::unique_ptr<Compiled> compiled)
    : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}

RegularExpression::RegularExpression(std::string_view pattern, Options options)
    : pattern_(pattern), compiled_(std::make_unique<Compiled>(Compiled{compile(pattern, options)})) {
    // pattern_ is initialised before compiled_, so the message can already use it.
    if (!compiled_->pattern) {
        throw std::invalid_argument("regular expression does not compile: " + pattern_);
    }
}

std::optional<RegularExpression> RegularExpression::make(std::string_view pattern, Options options) {
    auto compiled = compile(pattern, options);
    if (!compiled) {
        return std::nullopt;
    }
    return RegularExpression(std::string(pattern), std::make_unique<Compiled>(Compiled{std::move(compiled)}));
}

RegularExpression::~RegularExpression() = default;
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

int64_t RegularExpression::numberOfCaptureGroups() const {
    // This matcher gets no text; it exists only to be asked for its group count.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
    return U_SUCCESS(status) ? matcher->groupCount() : 0;
}

bool RegularExpression::match(std::string_view text) const {
    bool found = false;
    eachMatch(*compiled_->pattern, unicode(text), [&](icu::RegexMatcher&) {
        found = true;
        return false;
    });
    return found;
}

std::vector<RegularExpression::Match> RegularExpression::matches(std::string_view text) const {
    std::vector<Match> result;
    eachMatch(*compiled_->pattern, unicode(text), [&](icu::RegexMatcher& matcher) {
        Match match;
        // groupCount leaves out group 0, the whole match, so the loop includes the count itself:
        // two groups give three ranges.
        for (int32_t group = 0; group <= matcher.groupCount(); ++group) {
            match.ranges.push_back(groupRange(matcher, group));
        }
        result.push_back(std::move(match));
        return true;
    });
    return result;
}

std::vector<std::string> RegularExpression::matchValues(std::string_view text) const {
    std::vector<std::string> values;
    const icu::UnicodeString source = unicode(text);
    eachMatch(*compiled_->pattern, source, [&](icu::RegexMatcher& matcher) {
        for (int32_t group = 1; group <= matcher.groupCount(); ++group) {
            // Skipped groups leave no placeholder, so a position in values does not tell the group
            // number: (a)|(b) on "ba" gives "b" from group 2, then "a" from group 1.
            if (auto value = groupText(source, groupRange(matcher, group))) {
                values.push_back(std::move(*value));
            }
        }
        return true;
    });
    return values;
}

std::optional<std::string> RegularExpression::firstMatchGroup(std::string_view text) const {
    std::optional<std::string> result;
    const icu::UnicodeString source = unicode(text);
    eachMatch(*compiled_->pattern, source, [&](icu::RegexMatcher& matcher) {
        if (matcher.groupCount() >= 1) {
            // The pattern (a)?b on "b" matches with group 1 unset and so gives an empty string,
            // not an absent one.
            result = groupText(source, groupRange(matcher, 1)).value_or(std::string());
        }
        return false;
    });
    return result;
}

} // namespace carrowin
