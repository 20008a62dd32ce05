#pragma once

#include "Kx/CarrowinFoundation/TimeZone.hpp"
#include "Platform/Core/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace carrowin {

// The platform's formatter styles.
enum class DateStyle { none = 0, shortStyle = 1, medium = 2, longStyle = 3, full = 4 };

// Dates to text and back, by styles or by a UTS #35 pattern. Locale and time
// zone are the user's unless set. Parsing is strict and takes the whole text.
class DateFormatter {
public:
    DateFormatter(DateStyle dateStyle = DateStyle::none, DateStyle timeStyle = DateStyle::none);
    // A pattern replaces the styles.
    static DateFormatter withPattern(std::string pattern);

    void setDateFormat(std::string pattern) { pattern_ = std::move(pattern); }
    void setLocale(std::string identifier) { locale_ = std::move(identifier); }
    void setTimeZone(TimeZone zone) { timeZone_ = std::move(zone); }

    std::string string(platform::Date date) const;
    std::optional<platform::Date> date(std::string_view text) const;

private:
    DateStyle dateStyle_;
    DateStyle timeStyle_;
    std::optional<std::string> pattern_;
    std::optional<std::string> locale_;
    std::optional<TimeZone> timeZone_;
};

} // namespace carrowin
