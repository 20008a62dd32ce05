/*
 * Turns stored `Value` objects into C++ types and back. `checkedConvert` selects a
 * `CheckedConversion` specialisation by the target type at compile time; those for vectors and
 * maps call the one of their element type, so nested collections work to any depth and one refused
 * element refuses the whole. `storedValue` goes the other way and recurses in the same manner. The
 * primary template is only declared, so reading into an unsupported type fails to compile.
 */
#pragma once

#include "Platform/Core/Value.hpp"

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// The one rule by which a stored object becomes a typed setting: text only
// to text; a number to an integer only when whole and in range, to a bool
// only when 0 or 1, to a floating-point type when in its range; dates, data,
// arrays and dictionaries only to their own kind (element by element).
// Anything else is a mismatch (absent).
template <class T>
struct CheckedConversion;

template <class T>
std::optional<T> checkedConvert(const Value& value) {
    return CheckedConversion<T>::from(value);
}

template <>
struct CheckedConversion<Value> {
    // Asking for a `Value` never fails, which also lets a vector or map of `Value` take elements
    // of mixed kinds.
    static std::optional<Value> from(const Value& value) { return value; }
};

template <>
struct CheckedConversion<bool> {
    static std::optional<bool> from(const Value& value) {
        switch (value.type()) {
        case Value::Type::boolean:
            return value.asBool();
        case Value::Type::integer: {
            const int64_t number = *value.asInt();
            if (number == 0 || number == 1) {
                return number == 1;
            }
            return std::nullopt;
        }
        case Value::Type::real: {
            const double number = *value.asDouble();
            // Negative zero compares equal to 0.0 and reads as false; NaN equals neither number
            // and ends as absent.
            if (number == 0.0 || number == 1.0) {
                return number == 1.0;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
        }
    }
};

// `bool` is an integral type too, so the constraint leaves it to its own specialisation, which
// refuses numbers other than 0 and 1.
template <std::integral T>
    requires(!std::same_as<T, bool>)
struct CheckedConversion<T> {
    static std::optional<T> from(const Value& value) {
        switch (value.type()) {
        case Value::Type::boolean:
            return static_cast<T>(*value.asBool() ? 1 : 0);
        case Value::Type::integer: {
            const int64_t number = *value.asInt();
            // `std::in_range` compares by value across signedness: -1 is refused for `uint32_t`
            // instead of wrapping to 4294967295, and 300 is refused for `int8_t`.
            if (!std::in_range<T>(number)) {
                return std::nullopt;
            }
            return static_cast<T>(number);
        }
        case Value::Type::real: {
            const double number = *value.asDouble();
            // Infinity is unchanged by `trunc`, hence its separate test. 2.5 truncates to 2 and is
            // refused, while 3.0 goes on to the range check.
            if (!std::isfinite(number) || std::trunc(number) != number) {
                return std::nullopt;
            }
            // Compared as doubles: the type's limits are exact powers of two
            // (or one below), so the half-open test keeps the cast defined.
            const double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
            // `digits` leaves out the sign bit: `int8_t` has 7, so `beyond` is 128, and 127.0
            // passes while 128.0 does not. For `int64_t` the maximum itself would round up to 2^63
            // as a double, and a test against it with `<=` would let that value reach an undefined
            // cast.
            const double beyond = std::ldexp(1.0, std::numeric_limits<T>::digits);
            if (number < lowest || number >= beyond) {
                return std::nullopt;
            }
            return static_cast<T>(number);
        }
        default:
            return std::nullopt;
        }
    }
};

template <std::floating_point T>
struct CheckedConversion<T> {
    static std::optional<T> from(const Value& value) {
        if (!value.isNumber()) {
            return std::nullopt;
        }
        const double number = *value.asDouble();
        // Only finite numbers are held to the range, so infinity and NaN pass through. Precision
        // is not checked: 1e300 is refused for `float`, but 0.1 becomes the nearest `float`.
        if (std::isfinite(number) && std::fabs(number) > static_cast<double>(std::numeric_limits<T>::max())) {
            return std::nullopt;
        }
        return static_cast<T>(number);
    }
};

template <>
struct CheckedConversion<std::string> {
    static std::optional<std::string> from(const Value& value) {
        if (value.type() != Value::Type::string) {
            return std::nullopt;
        }
        return value.asString();
    }
};

template <>
struct CheckedConversion<Data> {
    static std::optional<Data> from(const Value& value) {
        if (value.type() != Value::Type::data) {
            return std::nullopt;
        }
        return value.asData();
    }
};

template <>
struct CheckedConversion<Date> {
    static std::optional<Date> from(const Value& value) {
        if (value.type() != Value::Type::date) {
            return std::nullopt;
        }
        return value.asDate();
    }
};

template <class E>
struct CheckedConversion<std::vector<E>> {
    static std::optional<std::vector<E>> from(const Value& value) {
        if (value.type() != Value::Type::array) {
            return std::nullopt;
        }
        std::vector<E> result;
        // The named local keeps the elements alive during the loop, should `asArray()` return by
        // value; before C++23 a range-for over a dereferenced temporary would not.
        const auto elements = value.asArray();
        for (const Value& element : *elements) {
            auto converted = CheckedConversion<E>::from(element);
            if (!converted) {
                // No partial result: the array 1, "2" read as integers is absent, not a vector
                // holding 1.
                return std::nullopt;
            }
            result.push_back(std::move(*converted));
        }
        return result;
    }
};

template <class E, class Compare>
struct CheckedConversion<std::map<std::string, E, Compare>> {
    static std::optional<std::map<std::string, E, Compare>> from(const Value& value) {
        if (value.type() != Value::Type::dictionary) {
            return std::nullopt;
        }
        std::map<std::string, E, Compare> result;
        const auto entries = value.asDictionary();
        for (const auto& [key, element] : *entries) {
            auto converted = CheckedConversion<E>::from(element);
            if (!converted) {
                return std::nullopt;
            }
            // If `Compare` treats two stored keys as equal, `emplace` keeps the first one met and
            // drops the other.
            result.emplace(key, std::move(*converted));
        }
        return result;
    }
};

// The stored form of a typed setting: what a write puts into the store.
template <class T>
Value storedValue(const T& value) {
    // The order of the branches matters: a `std::string` is itself a range, and without the scalar
    // branch it would reach the last one and be stored as an array of characters.
    if constexpr (std::same_as<T, Value>) {
        return value;
    } else if constexpr (std::same_as<T, std::string> || std::same_as<T, Data> || std::same_as<T, Date> ||
                         std::same_as<T, bool> || std::integral<T> || std::floating_point<T>) {
        return Value(value);
    } else if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
        // A map is recognised by its `key_type` and `mapped_type`. Keys are passed on unconverted,
        // so they must be usable as keys of `Value::Dictionary`.
        Value::Dictionary dictionary;
        for (const auto& [key, element] : value) {
            dictionary.emplace(key, storedValue(element));
        }
        return Value(std::move(dictionary));
    } else {
        // Whatever is left is taken to be a sequence; a type that cannot be iterated fails to
        // compile here.
        Value::Array array;
        for (const auto& element : value) {
            array.push_back(storedValue(element));
        }
        return Value(std::move(array));
    }
}

} // namespace platform
