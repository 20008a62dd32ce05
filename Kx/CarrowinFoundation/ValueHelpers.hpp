#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

// Small helpers on results, optional values and points.
namespace carrowin {

// Results (std::expected, as platform::Result<T> is).
template <class T, class E>
bool isSuccess(const std::expected<T, E>& result) {
    return result.has_value();
}
template <class T, class E>
bool isFailure(const std::expected<T, E>& result) {
    return !result.has_value();
}
// The success value; absent for a failure (the error is dropped).
template <class T, class E>
std::optional<T> value(const std::expected<T, E>& result) {
    return result ? std::optional<T>(*result) : std::nullopt;
}
// The error; absent for a success.
template <class T, class E>
std::optional<E> error(const std::expected<T, E>& result) {
    return result ? std::nullopt : std::optional<E>(result.error());
}

// target ?= value: stores only when the target is absent.
template <class T, class U>
void assignIfAbsent(std::optional<T>& target, U&& value) {
    if (!target) {
        target = std::forward<U>(value);
    }
}
// target =? value: stores only when the value is present (for optional and
// plain targets, lists and texts alike).
template <class T, class U>
void assignIfPresent(T& target, const std::optional<U>& value) {
    if (value) {
        target = *value;
    }
}

template <class C>
bool isNilOrEmpty(const std::optional<C>& collection) {
    return !collection || collection->empty();
}
template <class C>
size_t count(const std::optional<C>& collection) {
    return collection ? collection->size() : 0;
}
inline bool zeroOrNil(const std::optional<int64_t>& value) {
    return !value || *value == 0;
}
inline std::string orEmpty(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}
inline bool orFalse(const std::optional<bool>& value) {
    return value.value_or(false);
}
// Absent texts: std::optional's own == (both absent, or both present and
// equal) and < (absent sorts before every present text) are the rules.

// A point with double coordinates.
struct Point {
    double x = 0;
    double y = 0;

    double distance(const Point& other) const;
    static double distance(const Point& from, const Point& to);

    Point& operator+=(const Point& other) { x += other.x; y += other.y; return *this; }
    Point& operator-=(const Point& other) { x -= other.x; y -= other.y; return *this; }
    Point& operator*=(double factor) { x *= factor; y *= factor; return *this; }
    friend Point operator+(Point lhs, const Point& rhs) { return lhs += rhs; }
    friend Point operator-(Point lhs, const Point& rhs) { return lhs -= rhs; }
    friend Point operator*(Point point, double factor) { return point *= factor; }
    friend Point operator*(double factor, Point point) { return point *= factor; }
    friend bool operator==(const Point&, const Point&) = default;
};

} // namespace carrowin
