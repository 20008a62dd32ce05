#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A point in time as seconds since 1970-01-01 00:00:00 UTC. There is no
// "now" here: the current time comes from the dispatch layer's clock, so
// that tests can run on a manual one.
class Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(double timeIntervalSince1970) : seconds_(timeIntervalSince1970) {}

    static constexpr Date fromTimeIntervalSince1970(double seconds) { return Date(seconds); }

    constexpr double timeIntervalSince1970() const { return seconds_; }
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    // "yyyy-MM-ddTHH:mm:ssZ" in UTC; with fractionalSeconds a non-zero
    // fraction is added as milliseconds (".123"). Dates before the year 0000
    // or after 9999 give that year's first or last second; NaN gives 1970.
    std::string iso8601String(bool fractionalSeconds = false) const;
    // Accepts "yyyy-MM-ddTHH:mm:ss", an optional fraction, and "Z" or a
    // "+HH:MM" / "-HHMM" offset; absent for anything else.
    static std::optional<Date> fromIso8601(std::string_view text);

    constexpr Date& operator+=(double seconds) { seconds_ += seconds; return *this; }
    constexpr Date& operator-=(double seconds) { seconds_ -= seconds; return *this; }
    friend constexpr Date operator+(Date date, double seconds) { return date += seconds; }
    friend constexpr Date operator-(Date date, double seconds) { return date -= seconds; }
    friend constexpr double operator-(Date lhs, Date rhs) { return lhs.seconds_ - rhs.seconds_; }
    friend constexpr bool operator==(Date, Date) = default;
    friend constexpr auto operator<=>(Date, Date) = default;

private:
    double seconds_ = 0;
};

} // namespace platform
