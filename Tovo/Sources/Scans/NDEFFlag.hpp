#pragma once

#include <cstdint>

namespace tovo {

// The flag bits of an NDEF record header byte; the low three bits belong to
// the type-name field and are never set here.
struct NDEFFlag {
    static constexpr uint8_t MB = 0x80;  // message begin
    static constexpr uint8_t ME = 0x40;  // message end
    static constexpr uint8_t CF = 0x20;  // chunk flag
    static constexpr uint8_t SR = 0x10;  // short record
    static constexpr uint8_t IL = 0x08;  // ID length present

    constexpr bool contains(uint8_t bits) const { return (rawValue & bits) == bits; }
    constexpr void insert(uint8_t bits) { rawValue = static_cast<uint8_t>((rawValue | bits) & 0xF8); }
    constexpr void remove(uint8_t bits) { rawValue = static_cast<uint8_t>(rawValue & ~bits); }
    constexpr void set(uint8_t bits, bool on) { on ? insert(bits) : remove(bits); }

    friend constexpr bool operator==(NDEFFlag, NDEFFlag) = default;

    uint8_t rawValue = 0;
};

}  // namespace tovo
