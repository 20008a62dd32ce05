/*
 * Computes CRCs of 1 to 64 bits, eight input bytes at a time while that many remain. calculate()
 * turns other widths away, tablesFor() finds or builds the lookup tables for the parameter set,
 * and Tables::run() feeds the data through them before applying output reflection and the final
 * XOR. Finished tables sit in one cache shared by all threads, while a per-thread pointer
 * remembers the set used last.
 */
#include "Kx/CarrowinFoundation/Crc.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace carrowin {
namespace {

// Mirrors the low `width` bits and leaves higher bits as they were, so callers pass values that
// fit the width. With width 16, 0x1021 becomes 0x8408.
uint64_t reflect(uint64_t value, int width) {
    uint64_t result = value;
    for (int i = 0; i < width; ++i) {
        const uint64_t bit = uint64_t{1} << (width - 1 - i);
        if ((value >> i) & 1) {
            result |= bit;
        } else {
            result &= ~bit;
        }
    }
    return result;
}

// Shifting a 64-bit value by 64 is undefined in C++, hence the separate case for the full width.
uint64_t lowMask(int width) {
    return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

// Slicing-by-8 tables. A reflected CRC runs in a right-aligned register
// holding the reflected value; an unreflected one in a register whose top
// `width` bits hold the CRC, so widths below 8 need no special case and every
// input bit counts.
struct Tables {
    Crc::Params params;
    std::array<std::array<uint64_t, 256>, 8> slice{};

    explicit Tables(const Crc::Params& p) : params(p) {
        const int width = static_cast<int>(p.width);
        auto& base = slice[0];
        if (p.reflectIn) {
            const uint64_t poly = reflect(p.polynomial & lowMask(width), width);
            for (uint64_t i = 0; i < 256; ++i) {
                uint64_t crc = i;
                for (int bit = 0; bit < 8; ++bit) {
                    crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
                }
                // Entry i is the register left after byte i has passed through a zero register.
                base[i] = crc;
            }
            for (size_t k = 1; k < 8; ++k) {
                for (size_t i = 0; i < 256; ++i) {
                    const uint64_t previous = slice[k - 1][i];
                    // Each further table pushes the previous one through one more zero byte, so
                    // slice[k][i] is the effect of byte i followed by k zero bytes. run() relies
                    // on this to combine eight bytes with lookups and XORs alone.
                    slice[k][i] = (previous >> 8) ^ base[previous & 0xFF];
                }
            }
        } else {
            const uint64_t poly = (p.polynomial & lowMask(width)) << (64 - width);
            for (uint64_t i = 0; i < 256; ++i) {
                uint64_t crc = i << 56;
                for (int bit = 0; bit < 8; ++bit) {
                    crc = (crc >> 63) ? (crc << 1) ^ poly : crc << 1;
                }
                base[i] = crc;
            }
            for (size_t k = 1; k < 8; ++k) {
                for (size_t i = 0; i < 256; ++i) {
                    const uint64_t previous = slice[k - 1][i];
                    slice[k][i] = (previous << 8) ^ base[previous >> 56];
                }
            }
        }
    }

    uint64_t run(std::span<const uint8_t> data) const {
        const int width = static_cast<int>(params.width);
        const uint8_t* p = data.data();
        size_t n = data.size();
        const auto& t = slice;
        uint64_t reg;
        if (params.reflectIn) {
            reg = reflect(params.initValue & lowMask(width), width);
            for (; n >= 8; n -= 8, p += 8) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                // The first data byte must land in the lowest byte of the word, because the
                // reflected register consumes its low end first. Seven more bytes follow it, so it
                // is looked up in t[7] and the last one in t[0].
                if constexpr (std::endian::native == std::endian::big) {
                    word = std::byteswap(word);
                }
                const uint64_t x = reg ^ word;
                reg = t[7][x & 0xFF] ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^ t[4][(x >> 24) & 0xFF] ^
                      t[3][(x >> 32) & 0xFF] ^ t[2][(x >> 40) & 0xFF] ^ t[1][(x >> 48) & 0xFF] ^ t[0][x >> 56];
            }
            for (; n > 0; --n, ++p) {
                reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFF];
            }
            // The register holds the reflected CRC already.
            if (!params.reflectOut) {
                reg = reflect(reg, width);
            }
        } else {
            reg = (params.initValue & lowMask(width)) << (64 - width);
            for (; n >= 8; n -= 8, p += 8) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                // Here the first byte belongs at the top of the word, so the swap is needed on the
                // opposite byte order.
                if constexpr (std::endian::native == std::endian::little) {
                    word = std::byteswap(word);
                }
                const uint64_t x = reg ^ word;
                reg = t[7][x >> 56] ^ t[6][(x >> 48) & 0xFF] ^ t[5][(x >> 40) & 0xFF] ^ t[4][(x >> 32) & 0xFF] ^
                      t[3][(x >> 24) & 0xFF] ^ t[2][(x >> 16) & 0xFF] ^ t[1][(x >> 8) & 0xFF] ^ t[0][x & 0xFF];
            }
            for (; n > 0; --n, ++p) {
                reg = (reg << 8) ^ t[0][(reg >> 56) ^ *p];
            }
            // Moves the CRC down from the top bits. calculate() has limited the width to 1 to 64,
            // which keeps this shift within 0 to 63.
            reg >>= 64 - width;
            if (params.reflectOut) {
                reg = reflect(reg, width);
            }
        }
        return (reg ^ params.finalXor) & lowMask(width);
    }
};

const Tables& tablesFor(const Crc::Params& params) {
    // Most threads use one parameter set over and over; they skip the lock.
    thread_local const Tables* lastUsed = nullptr;
    if (lastUsed && lastUsed->params == params) {
        return *lastUsed;
    }
    static std::mutex mutex;
    // Holds pointers because a growing vector moves its elements while the tables themselves stay
    // put. That keeps returned references and each thread's lastUsed valid, as long as entries are
    // not removed.
    static std::vector<std::unique_ptr<const Tables>> cache;
    std::lock_guard lock(mutex);
    for (const auto& tables : cache) {
        if (tables->params == params) {
            lastUsed = tables.get();
            return *tables;
        }
    }
    cache.push_back(std::make_unique<const Tables>(params));
    lastUsed = cache.back().get();
    return *lastUsed;
}

} // namespace

uint64_t Crc::calculate(const Params& params, std::span<const uint8_t> data) {
    if (params.width < 1 || params.width > 64) {
        return 0;
    }
    return tablesFor(params).run(data);
}

} // namespace carrowin
