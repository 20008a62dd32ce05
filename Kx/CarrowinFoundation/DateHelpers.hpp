#pragma once

#include "Kx/CarrowinFoundation/DateFormatter.hpp"
#include "Kx/CarrowinFoundation/TimeZone.hpp"
#include "Platform/Core/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>

// Time spans are double seconds. Calendar questions are answered in the
// user's calendar and current time zone, read anew on every call; "now" is
// the dispatch layer's wall clock, so tests can run on a manual clock.
namespace carrowin {

inline constexpr double secondsPerMinute = 60;
inline constexpr double secondsPerHour = 3600;
inline constexpr double secondsPerDay = 86400;
inline constexpr double millisecondsPerSecond = 1000;
inline constexpr double microsecondsPerSecond = 1e6;
inline constexpr double nanosecondsPerSecond = 1e9;

// A span in seconds expressed in another unit.
constexpr double inDays(double seconds) { return seconds / secondsPerDay; }
constexpr double inHours(double seconds) { return seconds / secondsPerHour; }
constexpr double inMinutes(double seconds) { return seconds / secondsPerMinute; }
constexpr double inSeconds(double seconds) { return seconds; }
constexpr double inMilliseconds(double seconds) { return seconds * millisecondsPerSecond; }
constexpr double inMicroseconds(double seconds) { return seconds * microsecondsPerSecond; }
constexpr double inNanoseconds(double seconds) { return seconds * nanosecondsPerSecond; }

// An amount of a unit as seconds.
constexpr double days(double amount) { return amount * secondsPerDay; }
constexpr double hours(double amount) { return amount * secondsPerHour; }
constexpr double minutes(double amount) { return amount * secondsPerMinute; }
constexpr double seconds(double amount) { return amount; }
constexpr double milliseconds(double amount) { return amount / millisecondsPerSecond; }
constexpr double microseconds(double amount) { return amount / microsecondsPerSecond; }
constexpr double nanoseconds(double amount) { return amount / nanosecondsPerSecond; }

// The current wall-clock date.
platform::Date now();

bool isToday(platform::Date date);
bool isThisYear(platform::Date date);
platform::Date startOfDay(platform::Date date);
// The first moment of the date's month.
platform::Date startOfMonth(platform::Date date);
// The last whole second of the date's day (23:59:59 on an ordinary day).
platform::Date endOfDay(platform::Date date);
// The last whole second of the date's month.
platform::Date endOfMonth(platform::Date date);
// Calendar days from this date's day to the other's; negative for an
// earlier day, 0 on the same day whatever the times.
int64_t numberOfDays(platform::Date from, platform::Date to);

struct DateComponents {
    std::optional<int64_t> year;
    std::optional<int64_t> month;
    std::optional<int64_t> day;
    std::optional<int64_t> hour;
    std::optional<int64_t> minute;
    std::optional<int64_t> second;
    std::optional<int64_t> weekOfYear;
    std::optional<int64_t> weekday;         // 1 is Sunday
    std::optional<int64_t> weekdayOrdinal;  // the nth such weekday of the month
    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};
DateComponents components(platform::Date date);

struct DateFieldValues {
    std::optional<int64_t> hour = std::nullopt;
    std::optional<int64_t> minute = std::nullopt;
    std::optional<int64_t> second = std::nullopt;
    std::optional<int64_t> day = std::nullopt;
    std::optional<int64_t> month = std::nullopt;
    std::optional<int64_t> year = std::nullopt;
};
// The date's components with the given ones replaced; out-of-range values
// carry into the next unit (month 13 is January of the next year).
platform::Date dateBySet(platform::Date date, const DateFieldValues& values);
// Adds the given amounts in the order second, minute, hour, day, month,
// year, each carrying into larger units; a step the calendar cannot take is
// skipped.
platform::Date dateByAdd(platform::Date date, const DateFieldValues& amounts);

// Formats with a pattern ("yyyy-MM-dd HH:mm:ss", "yyMMdd_HHmmss") in the
// en_US locale and the given zone.
std::string dateString(platform::Date date, const std::string& format, const TimeZone& timezone);
// Formats with styles in the en_US locale and the given zone.
std::string dateString(platform::Date date, DateStyle dateStyle, DateStyle timeStyle, const TimeZone& timezone);

} // namespace carrowin
