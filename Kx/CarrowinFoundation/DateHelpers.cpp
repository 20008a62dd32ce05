/*
 * Answers calendar questions about dates, and shifts or formats them. The calendar functions share
 * one path: calendarAt() sets up a fresh ICU calendar at the given moment, fields are read, set or
 * added to, and dateOf() turns the outcome back into a date, with a fallback if ICU fails. Larger
 * answers build on smaller ones, so endOfDay() and numberOfDays() start from startOfDay(). The
 * dateString() functions go through DateFormatter instead.
 */
#include "Kx/CarrowinFoundation/DateHelpers.hpp"

#include "Platform/Dispatch/Clock.hpp"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace carrowin {
namespace {

// The user's calendar in the current zone, set to `date`.
std::unique_ptr<icu::Calendar> calendarAt(platform::Date date) {
    const TimeZone zone = TimeZone::current();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.identifier())), icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !calendar) {
        // ICU calls do nothing when handed a status that already holds a failure, so it is reset
        // before the GMT calendar is tried. createInstance takes ownership of its zone, hence the
        // clone of the shared GMT object.
        status = U_ZERO_ERROR;
        calendar.reset(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), icu::Locale::getRoot(), status));
    }
    status = U_ZERO_ERROR;
    calendar->setTime(date.timeIntervalSince1970() * 1000.0, status);
    return calendar;
}

platform::Date dateOf(const icu::Calendar& calendar, platform::Date fallback) {
    UErrorCode status = U_ZERO_ERROR;
    const UDate millis = calendar.getTime(status);
    return U_SUCCESS(status) ? platform::Date(millis / 1000.0) : fallback;
}

int32_t field(const icu::Calendar& calendar, UCalendarDateFields which) {
    UErrorCode status = U_ZERO_ERROR;
    return calendar.get(which, status);
}

// Moves the calendar to the first moment of its day. Asking for 00:00 on a
// day whose midnight is skipped by a zone change gives the first moment that
// exists.
void moveToStartOfDay(icu::Calendar& calendar) {
    // Both fields must be read before clear() wipes them. The extended year needs no era, so the
    // two name the day on their own, and the unset time fields default to midnight.
    const int32_t year = field(calendar, UCAL_EXTENDED_YEAR);
    const int32_t dayOfYear = field(calendar, UCAL_DAY_OF_YEAR);
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, year);
    calendar.set(UCAL_DAY_OF_YEAR, dayOfYear);
}

// Refuses amounts beyond 32 bits, which the cast would cut: 4294967297 would become 1.
bool add(icu::Calendar& calendar, UCalendarDateFields which, int64_t amount) {
    if (amount < INT32_MIN || amount > INT32_MAX) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    calendar.add(which, static_cast<int32_t>(amount), status);
    return U_SUCCESS(status);
}

} // namespace

platform::Date now() {
    return platform::Date(platform::Clock::current()->wallNow());
}

bool isToday(platform::Date date) {
    return numberOfDays(now(), date) == 0;
}

bool isThisYear(platform::Date date) {
    return field(*calendarAt(date), UCAL_EXTENDED_YEAR) == field(*calendarAt(now()), UCAL_EXTENDED_YEAR);
}

platform::Date startOfDay(platform::Date date) {
    auto calendar = calendarAt(date);
    moveToStartOfDay(*calendar);
    return dateOf(*calendar, date);
}

platform::Date startOfMonth(platform::Date date) {
    auto calendar = calendarAt(date);
    // UCAL_YEAR counts within an era, so the era has to be put back with it after clear().
    const int32_t era = field(*calendar, UCAL_ERA);
    const int32_t year = field(*calendar, UCAL_YEAR);
    const int32_t month = field(*calendar, UCAL_MONTH);
    calendar->clear();
    calendar->set(UCAL_ERA, era);
    calendar->set(UCAL_YEAR, year);
    calendar->set(UCAL_MONTH, month);
    calendar->set(UCAL_DATE, 1);
    return dateOf(*calendar, date);
}

platform::Date endOfDay(platform::Date date) {
    auto calendar = calendarAt(startOfDay(date));
    // Steps by a calendar day, not 86400 seconds, which would miss the next midnight on a day of
    // 23 or 25 hours.
    add(*calendar, UCAL_DATE, 1);
    add(*calendar, UCAL_SECOND, -1);
    return dateOf(*calendar, date);
}

platform::Date endOfMonth(platform::Date date) {
    auto calendar = calendarAt(startOfMonth(date));
    // Starting on the 1st keeps this step from being clamped: 1 January goes to 1 February, then
    // back to 31 January 23:59:59.
    add(*calendar, UCAL_MONTH, 1);
    add(*calendar, UCAL_SECOND, -1);
    return dateOf(*calendar, date);
}

int64_t numberOfDays(platform::Date from, platform::Date to) {
    // Both ends are moved to the start of their day because fieldDifference counts completed days.
    // Monday 23:00 to Tuesday 01:00 gives 1 here, but would give 0 between the raw times.
    auto calendar = calendarAt(startOfDay(from));
    const platform::Date target = startOfDay(to);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t difference = calendar->fieldDifference(target.timeIntervalSince1970() * 1000.0, UCAL_DATE, status);
    return U_SUCCESS(status) ? difference : 0;
}

DateComponents components(platform::Date date) {
    const auto calendar = calendarAt(date);
    DateComponents result;
    result.year = field(*calendar, UCAL_YEAR);
    result.month = field(*calendar, UCAL_MONTH) + 1;
    result.day = field(*calendar, UCAL_DATE);
    result.hour = field(*calendar, UCAL_HOUR_OF_DAY);
    result.minute = field(*calendar, UCAL_MINUTE);
    result.second = field(*calendar, UCAL_SECOND);
    result.weekOfYear = field(*calendar, UCAL_WEEK_OF_YEAR);
    result.weekday = field(*calendar, UCAL_DAY_OF_WEEK);
    result.weekdayOrdinal = field(*calendar, UCAL_DAY_OF_WEEK_IN_MONTH);
    return result;
}

platform::Date dateBySet(platform::Date date, const DateFieldValues& values) {
    const DateComponents current = components(date);
    auto calendar = calendarAt(date);
    // Year, month and day decide the date; the week fields of the old date
    // would only contradict them, so they are not set.
    const int32_t era = field(*calendar, UCAL_ERA);
    calendar->clear();
    calendar->set(UCAL_ERA, era);
    auto pick = [](const std::optional<int64_t>& given, const std::optional<int64_t>& old) {
        // `*old` is evaluated even when a new value is given, so components() must have filled
        // each field picked below.
        return static_cast<int32_t>(given.value_or(*old));
    };
    calendar->set(UCAL_YEAR, pick(values.year, current.year));
    calendar->set(UCAL_MONTH, pick(values.month, current.month) - 1);
    // The old day is kept as it is: 31 January with the month set to 2 asks for 31 February and
    // comes out as 3 March, or 2 March in a leap year.
    calendar->set(UCAL_DATE, pick(values.day, current.day));
    calendar->set(UCAL_HOUR_OF_DAY, pick(values.hour, current.hour));
    calendar->set(UCAL_MINUTE, pick(values.minute, current.minute));
    calendar->set(UCAL_SECOND, pick(values.second, current.second));
    return dateOf(*calendar, date);
}

platform::Date dateByAdd(platform::Date date, const DateFieldValues& amounts) {
    auto calendar = calendarAt(date);
    // The order affects the result. 30 January plus one day and one month goes to 31 January, then
    // 28 February in an ordinary year; month first would end on 1 March.
    const std::pair<const std::optional<int64_t>*, UCalendarDateFields> steps[] = {
        {&amounts.second, UCAL_SECOND}, {&amounts.minute, UCAL_MINUTE}, {&amounts.hour, UCAL_HOUR_OF_DAY},
        {&amounts.day, UCAL_DATE},      {&amounts.month, UCAL_MONTH},   {&amounts.year, UCAL_YEAR},
    };
    platform::Date result = date;
    for (const auto& [amount, which] : steps) {
        if (!*amount) {
            continue;
        }
        if (add(*calendar, which, **amount)) {
            result = dateOf(*calendar, result);
        } else {
            // A failed step may have left the calendar altered, so it is rebuilt from the last
            // good result before the next amount.
            calendar = calendarAt(result);
        }
    }
    return result;
}

std::string dateString(platform::Date date, const std::string& format, const TimeZone& timezone) {
    auto formatter = DateFormatter::withPattern(format);
    // The fixed locale keeps month and weekday names in English whatever the user's own locale is.
    formatter.setLocale("en_US");
    formatter.setTimeZone(timezone);
    return formatter.string(date);
}

std::string dateString(platform::Date date, DateStyle dateStyle, DateStyle timeStyle, const TimeZone& timezone) {
    DateFormatter formatter(dateStyle, timeStyle);
    formatter.setLocale("en_US");
    formatter.setTimeZone(timezone);
    return formatter.string(date);
}

} // namespace carrowin
