#pragma once

#include "Platform/Core/Data.hpp"

#include <cstdint>
#include <span>

namespace carrowin {

// Parameterised CRC of 1 to 64 bits in the Rocksoft model (WIDTH, POLY,
// REFIN, REFOUT, INIT, XOROUT) with the presets our device protocols use.
// Only a namespace for its parameters, presets and calculate().
class Crc {
public:
    struct Params {
        int64_t width = 0;
        uint64_t polynomial = 0;  // normal notation, without the x^width term
        bool reflectIn = false;
        bool reflectOut = false;
        uint64_t initValue = 0;  // in the unreflected register
        uint64_t finalXor = 0;
        friend constexpr bool operator==(const Params&, const Params&) = default;
    };

    static constexpr Params ccitt{16, 0x1021, false, false, 0xFFFF, 0x0000};
    static constexpr Params crc16{16, 0x8005, true, true, 0x0000, 0x0000};
    static constexpr Params xmodem{16, 0x1021, false, false, 0x0000, 0x0000};
    // 0x8408 is 0x1021 already reversed; reflected once more on top of that,
    // which is what the devices that use it expect.
    static constexpr Params xmodem2{16, 0x8408, true, true, 0x0000, 0x0000};
    static constexpr Params ieee{32, 0x04C11DB7, true, true, 0xFFFFFFFF, 0xFFFFFFFF};
    static constexpr Params castagnoli{32, 0x1EDC6F41, true, true, 0xFFFFFFFF, 0xFFFFFFFF};
    static constexpr Params koopman{32, 0x741B8CD7, true, true, 0xFFFFFFFF, 0xFFFFFFFF};
    static constexpr Params crc64iso{64, 0x1B, true, true, ~uint64_t{0}, ~uint64_t{0}};
    static constexpr Params crc64ecma{64, 0x42F0E1EBA9EA3693, true, true, ~uint64_t{0}, ~uint64_t{0}};
    static constexpr Params x25{16, 0x1021, true, true, 0xFFFF, 0xFFFF};
    static constexpr Params x25europe{16, 0x1021, true, true, 0x6363, 0xFFFF};
    static constexpr Params crcA{16, 0x1021, true, true, 0xC6C6, 0x0000};
    static constexpr Params crc32 = ieee;
    static constexpr Params crc32c = castagnoli;

    // The CRC of `data`; only the low `width` bits can be set. A width
    // outside 1...64 describes no CRC and gives 0. Thread-safe; the lookup
    // tables of each parameter set are built on first use and kept.
    static uint64_t calculate(const Params& params, std::span<const uint8_t> data);
    static uint64_t calculate(const Params& params, const platform::Data& data) {
        return calculate(params, std::span<const uint8_t>(data.data(), data.size()));
    }

    Crc() = delete;
};

} // namespace carrowin
