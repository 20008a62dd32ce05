/*
 * Parses, builds, prints and hashes Bluetooth UUIDs. Short forms are widened onto the base UUID
 * when they come in, so the rest works on 16 bytes alone. Printing reverses this: shortLength()
 * looks at the bytes and uuidString() picks the shortest form that fits them.
 */
#include "Platform/BleStack/BleUuid.hpp"

#include "Platform/Core/Integers.hpp"

#include <random>

namespace platform {
namespace {

constexpr BleUuid::Bytes baseUuid{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

int hexValue(char c) { return hexDigitValue(static_cast<uint8_t>(c)); }

// Shifts in four bits per digit, so "180D" becomes 0x180D. There is no length check here; the
// caller passes 4 or 8 digits, which fit in 32 bits.
std::optional<uint32_t> parseHex32(std::string_view text) {
    uint32_t value = 0;
    for (char c : text) {
        const int digit = hexValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

bool onBase(const BleUuid::Bytes& bytes) {
    // The first four bytes carry the short value, so only the other twelve are compared.
    for (size_t i = 4; i < 16; ++i) {
        if (bytes[i] != baseUuid[i]) {
            return false;
        }
    }
    return true;
}

void appendHex(std::string& out, uint8_t byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
}

} // namespace

BleUuid BleUuid::from32(uint32_t value) {
    Bytes bytes = baseUuid;
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
    return BleUuid(bytes);
}

// Widening leaves the top two bytes zero, which is how shortLength() later recognises a 16-bit
// UUID.
BleUuid BleUuid::from16(uint16_t value) {
    return from32(value);
}

std::optional<BleUuid> BleUuid::fromFullString(std::string_view text) {
    // The fixed length also keeps text[i + 1] below in range.
    if (text.size() != 36) {
        return std::nullopt;
    }
    Bytes bytes{};
    size_t byte = 0;
    for (size_t i = 0; i < text.size();) {
        // The dashes of the 8-4-4-4-12 layout. Between them each group has an even number of
        // digits, so reading in pairs lands exactly on the next dash and fills 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[byte++] = static_cast<uint8_t>(high << 4 | low);
        i += 2;
    }
    return BleUuid(bytes);
}

std::optional<BleUuid> BleUuid::fromString(std::string_view text) {
    // Both short lengths share one path, so "0000180D" equals "180D" and prints as "180D".
    if (text.size() == 4 || text.size() == 8) {
        if (auto value = parseHex32(text)) {
            return from32(*value);
        }
        return std::nullopt;
    }
    return fromFullString(text);
}

BleUuid BleUuid::random() {
    // One engine per thread, so no lock is needed.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    Bytes bytes{};
    for (size_t i = 0; i < 16; i += 8) {
        const uint64_t word = engine();
        for (size_t j = 0; j < 8; ++j) {
            bytes[i + j] = static_cast<uint8_t>(word >> (j * 8));
        }
    }
    // The version goes in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xAB becomes 0x4B, and 0xFF becomes 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return BleUuid(bytes);
}

size_t BleUuid::shortLength() const {
    if (!onBase(bytes_)) {
        return 16;
    }
    return bytes_[0] == 0 && bytes_[1] == 0 ? 2 : 4;
}

std::string BleUuid::uuidString() const {
    switch (shortLength()) {
    case 2: {
        std::string out;
        appendHex(out, bytes_[2]);
        appendHex(out, bytes_[3]);
        return out;
    }
    case 4: {
        std::string out;
        for (size_t i = 0; i < 4; ++i) {
            appendHex(out, bytes_[i]);
        }
        return out;
    }
    default:
        return fullString();
    }
}

std::string BleUuid::fullString() const {
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        appendHex(out, bytes_[i]);
    }
    return out;
}

} // namespace platform

// Folds the two big-endian halves into one word; multiplying the low half first keeps equal halves
// from cancelling out in the XOR.
size_t std::hash<platform::BleUuid>::operator()(const platform::BleUuid& uuid) const noexcept {
    uint64_t high = 0;
    uint64_t low = 0;
    for (size_t i = 0; i < 8; ++i) {
        high = high << 8 | uuid.bytes()[i];
        low = low << 8 | uuid.bytes()[i + 8];
    }
    return std::hash<uint64_t>{}(high ^ (low * 0x9E3779B97F4A7C15ull));
}
