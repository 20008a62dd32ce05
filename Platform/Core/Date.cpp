/*
 * Converts between Date's seconds since 1970 and ISO 8601 text. Writing brings the value into the
 * four-digit years, splits it into whole seconds and milliseconds, and formats the calendar fields
 * in UTC. Reading checks the fixed-position fields first, then an optional fraction, then the
 * zone, and turns them back into seconds. Malformed text yields an empty optional at the first
 * check that fails.
 */
#include "Platform/Core/Date.hpp"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {

// Reads exactly `width` decimal digits at `position`.
std::optional<int> digitsAt(std::string_view text, size_t position, size_t width) {
    // Short text gives no value instead of an out-of-range read, so fromIso8601 can ask for fields
    // before it knows the length.
    if (position + width > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (size_t i = position; i < position + width; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::string Date::iso8601String(bool fractionalSeconds) const {
    using namespace std::chrono;
    // The text has four year digits, and fromIso8601 reads no other: a date
    // outside them is written as the nearest one that fits, so every text
    // written reads back (and no conversion below overflows).
    constexpr double earliest = -62167219200.0;  // 0000-01-01T00:00:00Z
    constexpr double latest = 253402300799.0;    // 9999-12-31T23:59:59Z
    // NaN is replaced first because std::clamp would pass it through, and converting NaN to an
    // integer is undefined.
    const double clamped = std::isnan(seconds_) ? 0.0 : std::clamp(seconds_, earliest, latest);
    // Floor keeps the fraction non-negative before 1970: -0.25 becomes whole -1 and 750 ms,
    // written 23:59:59.750.
    const double whole = std::floor(clamped);
    const auto milliseconds = static_cast<int>(std::lround((clamped - whole) * 1000.0));
    auto secondsSinceEpoch = static_cast<int64_t>(whole);
    int fraction = milliseconds;
    // Rounding can reach a full second: 1.9996 gives 1000 ms, which carries to second 2. The carry
    // cannot pass the latest date, since that bound has no fraction itself.
    if (fraction == 1000) {
        ++secondsSinceEpoch;
        fraction = 0;
    }
    const sys_seconds point{seconds{secondsSinceEpoch}};
    // Flooring to days keeps the time of day non-negative too: second -1 is 23:59:59 of
    // 1969-12-31.
    const auto day = floor<days>(point);
    const year_month_day date{day};
    const hh_mm_ss time{point - day};
    char buffer[48];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                               static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                               static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                               static_cast<int>(time.seconds().count()));
    std::string text(buffer, static_cast<size_t>(length));
    if (fractionalSeconds && fraction != 0) {
        length = std::snprintf(buffer, sizeof buffer, ".%03d", fraction);
        text.append(buffer, static_cast<size_t>(length));
    }
    text.push_back('Z');
    return text;
}

std::optional<Date> Date::fromIso8601(std::string_view text) {
    using namespace std::chrono;
    const auto year = digitsAt(text, 0, 4);
    const auto monthValue = digitsAt(text, 5, 2);
    const auto dayValue = digitsAt(text, 8, 2);
    const auto hours = digitsAt(text, 11, 2);
    const auto minutes = digitsAt(text, 14, 2);
    const auto secondsValue = digitsAt(text, 17, 2);
    // The presence checks come first: a seconds field proves at least 19 characters, so the
    // separator indexes that follow are in range.
    if (!year || !monthValue || !dayValue || !hours || !minutes || !secondsValue || text[4] != '-' ||
        text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year{*year}, month{static_cast<unsigned>(*monthValue)},
                              day{static_cast<unsigned>(*dayValue)}};
    // ok() refuses dates such as 30 February. Second 60 is refused as well, so leap seconds do not
    // parse.
    if (!date.ok() || *hours > 23 || *minutes > 59 || *secondsValue > 59) {
        return std::nullopt;
    }
    size_t position = 19;
    double fraction = 0;
    if (position < text.size() && text[position] == '.') {
        const size_t start = ++position;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            ++position;
        }
        // A point must be followed by at least one digit.
        if (position == start) {
            return std::nullopt;
        }
        const std::string digits = "0." + std::string(text.substr(start, position - start));
        fraction = std::strtod(digits.c_str(), nullptr);
    }
    int offsetSeconds = 0;
    // All remaining text must be the zone, so a missing zone or trailing characters end in the
    // last branch.
    const std::string_view zone = text.substr(std::min(position, text.size()));
    if (zone == "Z") {
        offsetSeconds = 0;
    } else if ((zone.size() == 6 || zone.size() == 5) && (zone[0] == '+' || zone[0] == '-')) {
        // Length alone tells the forms apart: "+05:30" has six characters, "+0530" five.
        const bool colon = zone.size() == 6;
        if (colon && zone[3] != ':') {
            return std::nullopt;
        }
        const auto offsetHours = digitsAt(zone, 1, 2);
        const auto offsetMinutes = digitsAt(zone, colon ? 4 : 3, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) {
            return std::nullopt;
        }
        // The offset is local time minus UTC, so it is subtracted below: 12:00 at -08:00 has
        // offset -28800 and becomes 20:00 UTC.
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const auto daysSinceEpoch = sys_days{date}.time_since_epoch().count();
    const double seconds = static_cast<double>(daysSinceEpoch) * 86400.0 + *hours * 3600.0 + *minutes * 60.0 +
                           *secondsValue - offsetSeconds + fraction;
    return Date(seconds);
}

} // namespace platform
