#include "Kx/CarrowinFoundation/ValueHelpers.hpp"

#include <cmath>

namespace carrowin {

double Point::distance(const Point& other) const {
    return distance(other, *this);
}

double Point::distance(const Point& from, const Point& to) {
    // hypot keeps far-apart points from overflowing the squares.
    return std::hypot(to.x - from.x, to.y - from.y);
}

} // namespace carrowin
