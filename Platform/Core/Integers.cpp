/*
 * Holds the non-template helpers that render integers and bytes as text, read hex digits, and take
 * 16-bit values out of an untyped Value.
 */
#include "Platform/Core/Integers.hpp"

#include "Platform/Core/Value.hpp"

namespace platform {

namespace detail {

std::string hexDigits(uint64_t value, bool uppercased) {
    const char* digits = uppercased ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    // The body runs once even for zero, which therefore gives "0" and not an empty text.
    do {
        text.insert(text.begin(), digits[value & 0x0F]);
        value >>= 4;
    } while (value != 0);
    return text;
}

} // namespace detail

std::string binary(uint8_t byte) {
    std::string text(8, '0');
    for (int bit = 0; bit < 8; ++bit) {
        if (byte & (1u << bit)) {
            text[static_cast<size_t>(7 - bit)] = '1';
        }
    }
    return text;
}

std::string asciiChar(uint8_t byte) {
    if (byte < 0x80) {
        return std::string(1, static_cast<char>(byte));
    }
    // Code points 0x80 to 0xFF take two UTF-8 bytes: 0xE9 becomes C3 A9.
    return std::string{static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

bool isHexDigit(uint8_t byte) { return hexDigitValue(byte) >= 0; }

int hexDigitValue(uint32_t character) {
    if (character >= '0' && character <= '9') {
        return static_cast<int>(character - '0');
    }
    if (character >= 'A' && character <= 'F') {
        return static_cast<int>(character - 'A' + 10);
    }
    if (character >= 'a' && character <= 'f') {
        return static_cast<int>(character - 'a' + 10);
    }
    return -1;
}

std::optional<uint16_t> uint16FromNumber(const Value* value) {
    if (value == nullptr || !value->isNumber()) {
        return std::nullopt;
    }
    // The unsigned casts keep the low 16 bits: 70000 gives 4464 and -1 gives 65535. A number for
    // which asInt has no value gives 0.
    return static_cast<uint16_t>(static_cast<uint64_t>(value->asInt().value_or(0)));
}

std::optional<uint16_t> uint16FromNumber(const std::optional<Value>& value) {
    return uint16FromNumber(value ? &*value : nullptr);
}

} // namespace platform
