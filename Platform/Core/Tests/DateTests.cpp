/*
 * Checks date arithmetic and the conversion between dates and ISO 8601 text, in both directions.
 * Dates are built from seconds since 1970, so the tables pair such numbers with the text they must
 * give or be read from. Out-of-range dates are written and then parsed again, which ties the
 * formatter's limits to what the parser accepts.
 */
#include "Platform/Core/Date.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace platform {
namespace {

TEST(DateTest, ArithmeticInSeconds) {
    // Halves have an exact binary form, so these results can be compared with plain equality.
    const Date start(100.5);
    EXPECT_EQ((start + 2.5).timeIntervalSince1970(), 103.0);
    EXPECT_EQ((start - 0.5).timeIntervalSince1970(), 100.0);
    EXPECT_EQ(Date(110) - start, 9.5);
    EXPECT_EQ(start.timeIntervalSince(Date(90)), 10.5);
    EXPECT_EQ(start.addingTimeInterval(-100.5), Date());
    EXPECT_LT(start, start + 0.001);
    Date moving = start;
    moving += 1;
    moving -= 0.5;
    EXPECT_EQ(moving, Date(101));
}

TEST(DateTest, Iso8601Formatting) {
    struct Case { double seconds; bool fraction; std::string expected; };
    // With the fraction on, 1700000000.9999 rounds to a full 1000 milliseconds, which must carry
    // into the seconds: 22:13:20 becomes 22:13:21, and a zero fraction is left out. With it off,
    // .25 is dropped.
    const Case cases[] = {
        {0, false, "1970-01-01T00:00:00Z"},
        {1700000000, false, "2023-11-14T22:13:20Z"},
        {951782400, false, "2000-02-29T00:00:00Z"},
        {-1, false, "1969-12-31T23:59:59Z"},
        {1700000000.25, true, "2023-11-14T22:13:20.250Z"},
        {1700000000.25, false, "2023-11-14T22:13:20Z"},
        {1700000000, true, "2023-11-14T22:13:20Z"},
        {1700000000.9999, true, "2023-11-14T22:13:21Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Date(c.seconds).iso8601String(c.fraction), c.expected) << c.seconds;
    }
}

TEST(DateTest, Iso8601OfDatesOutsideFourDigitYearsIsClampedAndReadable) {
    struct Case { double seconds; std::string expected; };
    // 253402300799 is the last second of year 9999 and -62167219200 the first of year 0, so each
    // limit is tried on both sides. NaN has no nearer end and gives the epoch.
    const Case cases[] = {
        {253402300799.0, "9999-12-31T23:59:59Z"},
        {253402300800.0, "9999-12-31T23:59:59Z"},
        {1e15, "9999-12-31T23:59:59Z"},
        {1e300, "9999-12-31T23:59:59Z"},
        {std::numeric_limits<double>::infinity(), "9999-12-31T23:59:59Z"},
        {-62167219200.0, "0000-01-01T00:00:00Z"},
        {-62167219201.0, "0000-01-01T00:00:00Z"},
        {-1e300, "0000-01-01T00:00:00Z"},
        {-std::numeric_limits<double>::infinity(), "0000-01-01T00:00:00Z"},
        {std::numeric_limits<double>::quiet_NaN(), "1970-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        for (const bool fraction : {false, true}) {
            const auto text = Date(c.seconds).iso8601String(fraction);
            EXPECT_EQ(text, c.expected) << c.seconds;
            EXPECT_TRUE(Date::fromIso8601(text).has_value()) << text;
        }
    }
}

TEST(DateTest, Iso8601Parsing) {
    struct Case { std::string_view text; std::optional<double> seconds; };
    // An offset is subtracted to reach UTC: 00:13:20+02:00 is 22:13:20 on the day before.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0.0},
        {"2023-11-14T22:13:20Z", 1700000000.0},
        {"2023-11-14T22:13:20.250Z", 1700000000.25},
        {"2023-11-15T00:13:20+02:00", 1700000000.0},
        {"2023-11-14T20:13:20-0200", 1700000000.0},
        {"1969-12-31T23:59:59Z", -1.0},
        {"2023-11-14T22:13:20", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2023-11-14 22:13:20Z", std::nullopt},
        {"2023-11-14T24:00:00Z", std::nullopt},
        {"2023-11-14T22:13:20.Z", std::nullopt},
        {"2023-11-14T22:13:20Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto date = Date::fromIso8601(c.text);
        EXPECT_EQ(date.has_value(), c.seconds.has_value()) << c.text;
        // The check above does not stop the test, so both optionals are tested before they are
        // read.
        if (date && c.seconds) {
            EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), *c.seconds) << c.text;
        }
    }
}

} // namespace
} // namespace platform
