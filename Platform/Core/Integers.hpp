#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Endianness.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace platform {

class Value;

inline constexpr uint8_t nullByte = 0x00;

// The value's bytes in the given order, exactly sizeof(T) of them.
template <std::integral T>
Data dataOf(T value, Endianness endianness) {
    using U = std::make_unsigned_t<T>;
    auto bits = static_cast<U>(value);
    Data result;
    result.reserve(sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) {
        const size_t shift = endianness == Endianness::bigEndian ? (sizeof(T) - 1 - i) * 8 : i * 8;
        result.append(static_cast<uint8_t>(static_cast<uint64_t>(bits) >> shift));
    }
    return result;
}

// One byte: the value's least significant byte.
template <std::integral T>
Data lowByteData(T value) {
    return Data{static_cast<uint8_t>(value)};
}

// Bit numbers outside the type's width are never set.
template <std::integral T>
bool isSet(T value, int64_t bit) {
    if (bit < 0 || bit >= static_cast<int64_t>(sizeof(T) * 8)) {
        return false;
    }
    return (static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value)) >> bit) & 1u;
}

namespace detail {
// Negative values render as their two's-complement bit pattern of the
// type's width, which is what a log of wire bytes wants to see.
std::string hexDigits(uint64_t value, bool uppercased);
} // namespace detail

// Lower-case hex digits, padded to an even count so the text splits into
// whole bytes.
template <std::integral T>
std::string hex(T value) {
    auto text = detail::hexDigits(static_cast<std::make_unsigned_t<T>>(value), false);
    if (text.size() % 2 != 0) {
        text.insert(text.begin(), '0');
    }
    return text;
}

// Exactly `digits` hex digits: padded with zeros on the left, or cut to the
// last `digits`. A negative count gives the empty text.
template <std::integral T>
std::string hex(T value, int64_t digits, bool uppercased) {
    auto text = detail::hexDigits(static_cast<std::make_unsigned_t<T>>(value), uppercased);
    if (digits <= 0) {
        return {};
    }
    const auto wanted = static_cast<uint64_t>(digits);
    if (text.size() < wanted) {
        text.insert(0, static_cast<size_t>(wanted - text.size()), '0');
    } else if (text.size() > wanted) {
        text.erase(0, text.size() - static_cast<size_t>(wanted));
    }
    return text;
}

// Eight binary digits, most significant first.
std::string binary(uint8_t byte);

// The UTF-8 text of the character whose code point equals the byte.
std::string asciiChar(uint8_t byte);

bool isHexDigit(uint8_t byte);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int hexDigitValue(uint32_t character);

// A 16-bit value out of an untyped value: absent unless it is a number;
// otherwise its integer value cut to the low 16 bits without a range check.
std::optional<uint16_t> uint16FromNumber(const Value* value);
std::optional<uint16_t> uint16FromNumber(const std::optional<Value>& value);

} // namespace platform
