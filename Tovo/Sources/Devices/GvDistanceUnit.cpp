/*
 * Maps distance units to the integer codes that options store and back, and gives units and
 * roundings their display text. Decoding and encoding both take the fraction codes from the order
 * of one shared roundings list, so 0 to 3 and 21 to 25 survive a round trip.
 */
#include "Tovo/Sources/Devices/GvDistanceUnit.hpp"

namespace tovo {

GvDistanceUnit::GvDistanceUnit(int64_t code) : kind_(Kind::meter) {
    switch (code) {
    case 1: kind_ = Kind::centimeter; break;
    case 2: kind_ = Kind::foot; break;
    case 3: kind_ = Kind::inchDecimal; break;
    default:
        // The fraction codes are 20 + the rounding's position, 1 to 5.
        if (code >= 21 && code <= 25) {
            kind_ = Kind::inchFractional;
            // Code 23 gives index 2, an eighth; the range test above keeps the index within the
            // five entries.
            rounding_ = allRoundings()[static_cast<size_t>(code - 21)];
        }
        break;
    }
}

int64_t GvDistanceUnit::code() const {
    switch (kind_) {
    case Kind::meter: return 0;
    case Kind::centimeter: return 1;
    case Kind::foot: return 2;
    case Kind::inchDecimal: return 3;
    case Kind::inchFractional: break;
    }
    const auto& roundings = allRoundings();
    for (size_t index = 0; index < roundings.size(); ++index) {
        if (roundings[index] == rounding_) {
            return 21 + static_cast<int64_t>(index);
        }
    }
    // A rounding that is not in the list still gets a fraction code, the half-inch one.
    return 21;
}

std::string_view GvDistanceUnit::description() const {
    switch (kind_) {
    case Kind::meter: return "Meter";
    case Kind::centimeter: return "Centimeter";
    case Kind::foot: return "Foot";
    case Kind::inchDecimal: return "Inch decimal";
    case Kind::inchFractional: break;
    }
    return "Inch fraction";
}

const std::vector<GvDistanceUnit>& GvDistanceUnit::allCases() {
    static const std::vector<GvDistanceUnit> cases{meter(), centimeter(), foot(), inchDecimal(),
                                                   inchFractional(RoundToNearest::half)};
    return cases;
}

// Takes the denominator, not the unit code: 8 gives an eighth, while 23 gives none.
std::optional<GvDistanceUnit::RoundToNearest> GvDistanceUnit::roundToNearest(int64_t rawValue) {
    for (const auto rounding : allRoundings()) {
        if (static_cast<int64_t>(rounding) == rawValue) {
            return rounding;
        }
    }
    return std::nullopt;
}

std::string_view GvDistanceUnit::description(RoundToNearest rounding) {
    switch (rounding) {
    case RoundToNearest::half: return "1/2";
    case RoundToNearest::quarter: return "1/4";
    case RoundToNearest::eighth: return "1/8";
    case RoundToNearest::sixteenth: return "1/16";
    case RoundToNearest::thirtySecond: return "1/32";
    }
    return "";
}

const std::vector<GvDistanceUnit::RoundToNearest>& GvDistanceUnit::allRoundings() {
    // The order is part of the stored codes. Moving an entry changes what a saved 21 to 25 means,
    // and a sixth entry would need a wider range in the constructor.
    static const std::vector<RoundToNearest> roundings{RoundToNearest::half, RoundToNearest::quarter,
                                                       RoundToNearest::eighth, RoundToNearest::sixteenth,
                                                       RoundToNearest::thirtySecond};
    return roundings;
}

}  // namespace tovo
