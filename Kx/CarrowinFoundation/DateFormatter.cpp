/*
 * Formats dates as text and parses them back through ICU. Both directions hand the stored settings
 * to makeFormat, which builds a formatter for that one call, or none when the settings yield no
 * usable one; string() then gives empty text and date() an absent value. Since no formatter is
 * kept, a changed setting takes effect at the next call.
 */
#include "Kx/CarrowinFoundation/DateFormatter.hpp"

#include "Kx/CarrowinFoundation/IcuText.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace carrowin {
namespace {

using icutext::unicode;

icu::DateFormat::EStyle icuStyle(DateStyle style) {
    switch (style) {
        case DateStyle::none: return icu::DateFormat::kNone;
        case DateStyle::shortStyle: return icu::DateFormat::kShort;
        case DateStyle::medium: return icu::DateFormat::kMedium;
        case DateStyle::longStyle: return icu::DateFormat::kLong;
        case DateStyle::full: return icu::DateFormat::kFull;
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return icu::DateFormat::kNone;
}

// A new ICU formatter per call: formatters are not thread-safe, and the
// user's zone is read anew each time.
std::unique_ptr<icu::DateFormat> makeFormat(DateStyle dateStyle, DateStyle timeStyle,
                                            const std::optional<std::string>& pattern,
                                            const std::optional<std::string>& locale,
                                            const std::optional<TimeZone>& timeZone) {
    const icu::Locale icuLocale = locale ? icu::Locale::createCanonical(locale->c_str()) : icu::Locale::getDefault();
    std::unique_ptr<icu::DateFormat> format;
    if (pattern) {
        UErrorCode status = U_ZERO_ERROR;
        auto simple = std::make_unique<icu::SimpleDateFormat>(unicode(*pattern), icuLocale, status);
        if (U_FAILURE(status)) {
            return nullptr;
        }
        format = std::move(simple);
    } else if (dateStyle == DateStyle::none && timeStyle == DateStyle::none) {
        // Both styles none format to empty text, as the platform's do.
        return nullptr;
    } else {
        format.reset(icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), icuLocale));
        if (!format) {
            return nullptr;
        }
    }
    const TimeZone zone = timeZone.value_or(TimeZone::current());
    // The formatter takes ownership of the raw zone pointer, so it must not be deleted here.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(unicode(zone.identifier())));
    // Strict parsing refuses dates that do not exist, such as 30 February, where a lenient
    // calendar would roll over into March.
    format->setLenient(false);
    return format;
}

} // namespace

DateFormatter::DateFormatter(DateStyle dateStyle, DateStyle timeStyle)
    : dateStyle_(dateStyle), timeStyle_(timeStyle) {}

DateFormatter DateFormatter::withPattern(std::string pattern) {
    DateFormatter formatter;
    formatter.setDateFormat(std::move(pattern));
    return formatter;
}

std::string DateFormatter::string(platform::Date date) const {
    const auto format = makeFormat(dateStyle_, timeStyle_, pattern_, locale_, timeZone_);
    if (!format) {
        return {};
    }
    icu::UnicodeString text;
    // ICU dates count milliseconds since 1970, so 1.5 seconds goes in as 1500; date() divides by
    // the same factor.
    format->format(date.timeIntervalSince1970() * 1000.0, text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::optional<platform::Date> DateFormatter::date(std::string_view text) const {
    const auto format = makeFormat(dateStyle_, timeStyle_, pattern_, locale_, timeZone_);
    if (!format) {
        return std::nullopt;
    }
    const icu::UnicodeString source = unicode(text);
    // The position tells afterwards how far parsing came, in the same UTF-16 units as
    // source.length(). Its error index stays -1 unless parsing fails, and index 0 means nothing
    // was read. With the pattern "yyyy", "2024x" stops at 4 of 5 and is refused.
    icu::ParsePosition position(0);
    const UDate parsed = format->parse(source, position);
    // Trailing characters make the text no date.
    if (position.getErrorIndex() >= 0 || position.getIndex() == 0 || position.getIndex() != source.length()) {
        return std::nullopt;
    }
    return platform::Date(parsed / 1000.0);
}

} // namespace carrowin
