#pragma once

#include "Platform/Core/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace carrowin {

// A time zone by its IANA identifier ("Europe/Berlin", "UTC", "GMT+02:00").
class TimeZone {
public:
    // The process's current zone (TZ, else the system's), read anew each time.
    static TimeZone current();
    // One shared zone 0 seconds from GMT, made on first use.
    static const TimeZone& utc();
    // Absent when the identifier names no zone.
    static std::optional<TimeZone> named(std::string_view identifier);

    const std::string& identifier() const { return identifier_; }
    // Offset from GMT at `date`, daylight saving time included.
    int secondsFromGmt(platform::Date date) const;

    friend bool operator==(const TimeZone&, const TimeZone&) = default;

private:
    explicit TimeZone(std::string identifier) : identifier_(std::move(identifier)) {}
    std::string identifier_;
};

} // namespace carrowin
