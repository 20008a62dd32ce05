#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tovo {

// A distance unit of the laser meters. Options store it by its code, and two
// units are equal when their codes are.
class GvDistanceUnit {
public:
    // The denominator of the fraction an inch value is rounded to.
    enum class RoundToNearest : int64_t { half = 2, quarter = 4, eighth = 8, sixteenth = 16, thirtySecond = 32 };
    enum class Kind { meter, centimeter, foot, inchDecimal, inchFractional };

    static GvDistanceUnit meter() { return GvDistanceUnit(Kind::meter, std::nullopt); }
    static GvDistanceUnit centimeter() { return GvDistanceUnit(Kind::centimeter, std::nullopt); }
    static GvDistanceUnit foot() { return GvDistanceUnit(Kind::foot, std::nullopt); }
    static GvDistanceUnit inchDecimal() { return GvDistanceUnit(Kind::inchDecimal, std::nullopt); }
    static GvDistanceUnit inchFractional(RoundToNearest rounding) { return GvDistanceUnit(Kind::inchFractional, rounding); }

    // 1, 2, 3 and 21 to 25 give their units; every other code is meter.
    explicit GvDistanceUnit(int64_t code);

    Kind kind() const { return kind_; }
    std::optional<RoundToNearest> roundToNearest() const { return rounding_; }
    int64_t code() const;
    std::string_view description() const;
    // meter, centimeter, foot, inch decimal and the half-inch fraction.
    static const std::vector<GvDistanceUnit>& allCases();

    static std::optional<RoundToNearest> roundToNearest(int64_t rawValue);
    static std::string_view description(RoundToNearest rounding);
    static const std::vector<RoundToNearest>& allRoundings();

    friend bool operator==(const GvDistanceUnit& a, const GvDistanceUnit& b) { return a.code() == b.code(); }

private:
    GvDistanceUnit(Kind kind, std::optional<RoundToNearest> rounding) : kind_(kind), rounding_(rounding) {}

    Kind kind_;
    std::optional<RoundToNearest> rounding_;
};

}  // namespace tovo
