/*
 * Converts identifiers between hexadecimal digits and the output formats, and checks whether typed
 * text fits a format. Each public function handles empty text first and then switches on the
 * format; problems show up as a returned text or false, with no error value. Work on byte pairs
 * goes by Unicode scalars and work on typed text by whole characters, so a multi-byte character
 * counts as one position. The two directions are not exact inverses: decimal output loses leading
 * zeros, and only the way out of hexadecimal handles numbers beyond 64 bits.
 */
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"

#include "Platform/Core/Integers.hpp"

#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/Utf8.hpp"

#include <gmp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

namespace tovo {

namespace {

// Log entries carry the name of the conversion, since logLine would otherwise appear as their
// origin.
constexpr std::string_view logFunction = "convertedHexTo(format:)";

void logLine(const std::string& message) {
    log(message, __builtin_FILE(), logFunction, __builtin_LINE());
}

std::optional<uint8_t> hexValue(char32_t scalar) {
    const int value = platform::hexDigitValue(static_cast<uint32_t>(scalar));
    if (value < 0) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

// The byte values of the character pairs at even positions; a trailing odd
// character is ignored and a pair that is not two hex digits is skipped.
template <class Visit>
void forEachHexPair(std::string_view text, Visit visit) {
    // Pairs are fixed by position, so a bad pair does not shift the later ones: "4G41" skips "4G"
    // and visits 0x41, and "414" visits only 0x41.
    const std::u32string scalars = utf8::scalars(text);
    for (size_t i = 0; i + 1 < scalars.size(); i += 2) {
        const auto high = hexValue(scalars[i]);
        const auto low = hexValue(scalars[i + 1]);
        if (high && low) {
            visit(static_cast<uint8_t>(*high << 4 | *low));
        }
    }
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes from 0x80 up would be where char is signed.
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string uppercased(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// Identifiers are often longer than 64 bits, hence GMP.
std::string hexToDecimal(std::string_view hex) {
    // mpz_set_str alone would be too lenient: it accepts a minus sign and skips white space.
    // Checking each digit first refuses "-1F" and "1F 2A".
    const bool valid = std::ranges::all_of(hex, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (!valid) {
        return "failed to convert";
    }
    mpz_t value;
    mpz_init(value);
    const std::string digits(hex);
    std::string result = "failed to convert";
    if (mpz_set_str(value, digits.c_str(), 16) == 0) {
        // GMP asks for two bytes beyond the digit count, for a sign and the terminator. The count
        // may also be one too high, so the result is cut at the terminator through c_str().
        std::string buffer(mpz_sizeinbase(value, 10) + 2, '\0');
        mpz_get_str(buffer.data(), 10, value);
        result = buffer.c_str();
    }
    mpz_clear(value);
    return result;
}

bool isAsciiDigit(std::string_view character) {
    return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

bool isHexDigitCharacter(std::string_view character) {
    return character.size() == 1 && std::isxdigit(static_cast<unsigned char>(character[0]));
}

}  // namespace

// For "48690000", ascii gives "Hi", because zero bytes are dropped. For "00FF", dec gives "255"
// and decBytewise "0255", as each byte is written without padding.
std::string convertedHexTo(std::string_view hex, ScanDataFormat format) {
    if (hex.empty()) {
        return {};
    }
    const std::string input(hex);
    switch (format) {
    case ScanDataFormat::ascii: {
        std::string result;
        forEachHexPair(hex, [&](uint8_t value) {
            if (value != 0) {
                utf8::append(result, value);
            }
        });
        logLine("[tovo] " + input + " hex to ascii: " + result);
        return result;
    }
    case ScanDataFormat::hex: return uppercased(hex);
    case ScanDataFormat::hexLowercase: return lowercased(hex);
    case ScanDataFormat::dec: {
        std::string result = hexToDecimal(lowercased(hex));
        logLine("[tovo] " + input + " hex to dec: " + result);
        return result;
    }
    case ScanDataFormat::decBytewise: {
        std::string result;
        forEachHexPair(hex, [&](uint8_t value) { result += std::to_string(value); });
        logLine("[tovo] " + input + " hex to dec bytewise: " + result);
        return result;
    }
    case ScanDataFormat::rfidJournal2013: return {};
    case ScanDataFormat::off:
    case ScanDataFormat::ndef:
    case ScanDataFormat::unchanged:
        logLine("[tovo] HEX " + input + " to " + std::string(description(format)) + ": " + input);
        return input;
    }
    // Reached only if the enum holds a number outside its named cases, since each case above
    // returns.
    return input;
}

// The hex check accepts either case and an odd number of digits. The decimal check accepts no
// sign, so "+5" does not conform although convertedToHexFrom can read it.
bool conformsTo(std::string_view text, ScanDataFormat format) {
    if (text.empty()) {
        return false;
    }
    const auto characters = utf8::characters(text);
    switch (format) {
    case ScanDataFormat::ascii:
        return std::ranges::all_of(characters,
                                   [](std::string_view c) { return static_cast<unsigned char>(c[0]) < 0x80; });
    case ScanDataFormat::hex:
    case ScanDataFormat::hexLowercase: return std::ranges::all_of(characters, isHexDigitCharacter);
    case ScanDataFormat::dec:
    case ScanDataFormat::decBytewise: return std::ranges::all_of(characters, isAsciiDigit);
    default: return false;
    }
}

// The hex formats only change the case of the text and do not check its digits; conformsTo is the
// function that does.
std::string convertedToHexFrom(std::string_view text, ScanDataFormat format) {
    if (text.empty()) {
        return {};
    }
    static constexpr char upperDigits[] = "0123456789ABCDEF";
    static constexpr char lowerDigits[] = "0123456789abcdef";
    switch (format) {
    case ScanDataFormat::ascii: {
        // A character that does not begin with an ASCII scalar counts as 0.
        std::string result;
        for (const auto character : utf8::characters(text)) {
            const auto first = static_cast<unsigned char>(character[0]);
            const uint8_t code = first < 0x80 ? first : 0;
            result.push_back(upperDigits[code >> 4]);
            result.push_back(upperDigits[code & 0x0F]);
        }
        return result;
    }
    case ScanDataFormat::hex: return uppercased(text);
    case ScanDataFormat::hexLowercase: return lowercased(text);
    case ScanDataFormat::dec: {
        std::string_view digits = text;
        bool negative = false;
        if (digits.front() == '+' || digits.front() == '-') {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole text has to be one number. The empty check catches a lone sign, the end check
        // trailing characters as in "12a", and the last one limits values to 9223372036854775807.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            value > static_cast<uint64_t>(INT64_MAX)) {
            return {};
        }
        // A negative number has no hexadecimal identifier; "-1" written to a
        // tag would be taken as the bytes 0x01.
        if (negative && value != 0) {
            return {};
        }
        std::string result;
        // A do loop, so that 0 gives "0" and not an empty text. Digits are taken from the low end
        // and put in front, without padding to whole bytes: 255 gives "FF" and 10 gives "A".
        do {
            result.insert(result.begin(), upperDigits[value & 0x0F]);
            value >>= 4;
        } while (value != 0);
        return result;
    }
    case ScanDataFormat::decBytewise: {
        std::string result;
        // Writes the code of each character, so "12" gives "3132". A CR LF pair arrives as one
        // character and becomes a single 0a; characters outside ASCII are left out, whereas the
        // ascii case writes 00 for them.
        for (const auto character : utf8::characters(text)) {
            uint8_t code = 0;
            if (character == "\r\n") {
                code = 0x0A;
            } else if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
                code = static_cast<uint8_t>(character[0]);
            } else {
                continue;
            }
            result.push_back(lowerDigits[code >> 4]);
            result.push_back(lowerDigits[code & 0x0F]);
        }
        return result;
    }
    case ScanDataFormat::rfidJournal2013: return {};
    case ScanDataFormat::off:
    case ScanDataFormat::ndef:
    case ScanDataFormat::unchanged: return std::string(text);
    }
    return std::string(text);
}

}  // namespace tovo
