/*
 * Checks the time unit conversions and the calendar helpers against instants written as seconds
 * since 1970. The calendar tests share a fixture that switches the process to Berlin time, so
 * expected values are built from midnight UTC less the local offset: 3600 in winter, 7200 in
 * summer. Where the result depends on the current time, a manual clock supplies it. Formatting is
 * checked with explicit zones and with the process's own zone.
 */
#include "Kx/CarrowinFoundation/DateHelpers.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace carrowin;
using platform::Date;

namespace {

// Runs each test in Berlin time, where 2024-03-31 has 23 hours.
class DateHelpersTest : public testing::Test {
protected:
    void SetUp() override {
        // The text is copied because the setenv below may invalidate the pointer that getenv
        // returned.
        if (const char* tz = std::getenv("TZ")) {
            savedTz_ = tz;
        }
        setenv("TZ", "Europe/Berlin", 1);
        // Makes the C library read TZ again; both SetUp and TearDown need it after changing the
        // variable.
        tzset();
    }
    void TearDown() override {
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // 2024-02-29 10:59:40 in Berlin (09:59:40 UTC).
    static constexpr double leapDay = 1709200780;

private:
    // Empty when TZ was not set at all, so that TearDown removes the variable instead of leaving
    // an empty one.
    std::optional<std::string> savedTz_;
};

} // namespace

TEST(TimeUnitsTest, Conversions) {
    // The plain names turn a unit into seconds and the names with "in" turn seconds into that
    // unit: milliseconds(250) is 0.25 s, inMinutes(90) is 1.5 min.
    EXPECT_EQ(milliseconds(250), 0.25);
    EXPECT_EQ(inMinutes(90), 1.5);
    EXPECT_EQ(days(2), 172800);
    EXPECT_EQ(inDays(43200), 0.5);
    EXPECT_EQ(hours(1.5), 5400);
    EXPECT_EQ(inHours(5400), 1.5);
    EXPECT_EQ(minutes(2), 120);
    EXPECT_EQ(seconds(3), 3);
    EXPECT_EQ(inSeconds(3), 3);
    EXPECT_EQ(microseconds(5e6), 5);
    EXPECT_EQ(nanoseconds(2e9), 2);
    EXPECT_EQ(inMilliseconds(0.5), 500);
    EXPECT_EQ(inMicroseconds(0.5), 5e5);
    EXPECT_EQ(inNanoseconds(0.5), 5e8);
    EXPECT_EQ(secondsPerDay, 86400);
    EXPECT_EQ(nanosecondsPerSecond, 1e9);
}

TEST_F(DateHelpersTest, DayAndMonthBoundaries) {
    const Date date(leapDay);
    // 1709164800 is 29 February 00:00 UTC, and Berlin's midnight comes an hour earlier. The end of
    // a day is its last whole second, not the next midnight.
    EXPECT_EQ(startOfDay(date), Date(1709164800 - 3600));
    EXPECT_EQ(endOfDay(date), Date(1709164800 + 86400 - 3600 - 1));
    EXPECT_EQ(startOfMonth(date), Date(1706745600 - 3600));
    EXPECT_EQ(endOfMonth(date), Date(1709164800 + 86400 - 3600 - 1));  // 29 February, 23:59:59

    // The day of the spring change has 23 hours; it still ends at 23:59:59.
    const Date springDay(1711843200 + 12 * 3600);
    // The day starts at UTC+1 and ends at UTC+2, so its two ends differ by 82799 seconds, one less
    // than 23 hours.
    EXPECT_EQ(startOfDay(springDay), Date(1711843200 - 3600));
    EXPECT_EQ(endOfDay(springDay), Date(1711843200 + 86400 - 7200 - 1));
    EXPECT_EQ(dateString(endOfDay(springDay), "yyyy-MM-dd HH:mm:ss", TimeZone::current()), "2024-03-31 23:59:59");
}

TEST_F(DateHelpersTest, NumberOfDays) {
    const Date lateEvening(1709164800 - 3600 - 60);   // 28 Feb 23:59
    const Date justAfterMidnight(1709164800 - 3600 + 60);  // 29 Feb 00:01
    // Midnights are counted, not spans of 24 hours: these two instants are two minutes apart and
    // still give 1.
    EXPECT_EQ(numberOfDays(lateEvening, justAfterMidnight), 1);
    EXPECT_EQ(numberOfDays(justAfterMidnight, lateEvening), -1);
    EXPECT_EQ(numberOfDays(Date(leapDay), justAfterMidnight), 0);
    EXPECT_EQ(numberOfDays(Date(leapDay), Date(leapDay + days(366))), 366);
    // Across the 23-hour day the count stays whole.
    EXPECT_EQ(numberOfDays(Date(1711843200), Date(1711843200 + 81000)), 1);  // 31 Mar 01:00 to 1 Apr 00:30
}

TEST_F(DateHelpersTest, TodayAndThisYearFollowTheClock) {
    platform::testing::ManualClockScope scope(1767225600);  // 2026-01-01 01:00 in Berlin
    // This is 00:30 on 1 January in Berlin but still 31 December in UTC, so it passes only if the
    // local zone decides.
    EXPECT_TRUE(isToday(Date(1767225600 - 1800)));
    EXPECT_FALSE(isToday(Date(1767225600 - 7200)));  // 31 Dec 23:00 in Berlin
    EXPECT_TRUE(isThisYear(Date(1767225600 + days(100))));
    EXPECT_FALSE(isThisYear(Date(1767225600 - 7200)));
    scope.clock().setWallTime(1767225600 + days(1));
    EXPECT_FALSE(isToday(Date(1767225600)));
    EXPECT_EQ(now(), Date(1767225600 + days(1)));
}

TEST_F(DateHelpersTest, ComponentsSetAndAdd) {
    const Date date(leapDay);
    const auto parts = components(date);
    EXPECT_EQ(parts.year, 2024);
    EXPECT_EQ(parts.month, 2);
    EXPECT_EQ(parts.day, 29);
    EXPECT_EQ(parts.hour, 10);
    EXPECT_EQ(parts.minute, 59);
    EXPECT_EQ(parts.second, 40);
    // Weekdays count from Sunday as 1.
    EXPECT_EQ(parts.weekday, 5);         // Thursday
    EXPECT_EQ(parts.weekdayOrdinal, 5);  // the fifth Thursday of the month
    EXPECT_TRUE(parts.weekOfYear);

    // Designated initializers must follow the order in which the fields are declared, which is why
    // minute comes before second and, further down, day before month and year.
    EXPECT_EQ(dateByAdd(date, {.minute = 1, .second = 30}), Date(leapDay + 90));  // 11:01:10
    EXPECT_EQ(dateByAdd(date, {}), date);
    // 29 February 2025 doesn't exist, so the day falls back to the 28th, 365 days later.
    EXPECT_EQ(dateByAdd(date, {.year = 1}), Date(1709200780 + days(366) - days(1)));  // 28 Feb 2025
    EXPECT_EQ(dateByAdd(date, {.second = 21}), Date(1709164800 - 3600 + 11 * 3600 + 1));  // carries
    // Adding days keeps the wall clock at 10:59:40. The result is in summer time, so the real
    // distance is an hour short of 31 days.
    EXPECT_EQ(dateByAdd(date, {.day = 31}), Date(leapDay + days(31) - 3600));  // into summer time
    EXPECT_EQ(dateByAdd(date, {.hour = 1LL << 40, .second = 1}), Date(leapDay + 1));  // impossible step skipped

    // Fields that are not given stay as they are: 10:59:40 becomes 08:00:40, with the seconds
    // kept.
    EXPECT_EQ(dateBySet(date, {.hour = 8, .minute = 0}), Date(leapDay - 2 * 3600 - 59 * 60));
    // A month past December carries into the next year, so month 13 of 2024 is January 2025.
    EXPECT_EQ(dateString(dateBySet(date, {.month = 13}), "yyyy-MM-dd HH:mm:ss", TimeZone::current()),
              "2025-01-29 10:59:40");
    EXPECT_EQ(dateString(dateBySet(date, {.day = 1, .month = 3, .year = 2023}), "yyyy-MM-dd", TimeZone::current()),
              "2023-03-01");
}

TEST_F(DateHelpersTest, Formatting) {
    const Date date(leapDay);
    struct Case {
        std::string format;
        // A reference, so the zone must live as long as the table; berlin is a local of the test
        // for that reason.
        const TimeZone& zone;
        std::string expected;
    };
    const auto berlin = TimeZone::current();
    const Case cases[] = {
        {"yyyy-MM-dd HH:mm:ss", berlin, "2024-02-29 10:59:40"},
        {"yyMMdd_HHmmss", berlin, "240229_105940"},
        {"yyyy-MM-dd HH:mm:ss", TimeZone::utc(), "2024-02-29 09:59:40"},
        {"EEE MMM d", TimeZone::utc(), "Thu Feb 29"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dateString(date, c.format, c.zone), c.expected) << c.format;
    }
    EXPECT_EQ(dateString(date, DateStyle::medium, DateStyle::none, TimeZone::utc()), "Feb 29, 2024");
    // The time and AM are separated by a narrow no-break space, U+202F; an ordinary space would
    // not compare equal.
    EXPECT_EQ(dateString(date, DateStyle::none, DateStyle::medium, TimeZone::utc()), "9:59:40\u202F" "AM");
    EXPECT_EQ(dateString(date, DateStyle::none, DateStyle::none, TimeZone::utc()), "");

    DateFormatter formatter(DateStyle::none, DateStyle::medium);
    // The locale is fixed here but no zone is, so the expected 10:59:40 relies on the fixture's
    // Berlin time.
    formatter.setLocale("en_US");
    EXPECT_EQ(formatter.string(date), "10:59:40\u202F" "AM");
}
