#include "Kx/CarrowinFoundation/TimeZone.hpp"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace carrowin {

TimeZone TimeZone::current() {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    zone->getID(id);
    std::string identifier;
    id.toUTF8String(identifier);
    // ICU answers the unknown zone "Etc/Unknown" when the host has none set.
    if (identifier.empty() || identifier == "Etc/Unknown") {
        identifier = "UTC";
    }
    return TimeZone(identifier);
}

const TimeZone& TimeZone::utc() {
    static const TimeZone zone("UTC");
    return zone;
}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
    const std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        return std::nullopt;
    }
    return TimeZone(std::string(identifier));
}

int TimeZone::secondsFromGmt(platform::Date date) const {
    const std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier_)));
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(date.timeIntervalSince1970() * 1000.0, false, raw, dst, status);
    return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}

} // namespace carrowin
