/*
 * Checks Crc::calculate in two independent ways: against fixed check values for the text
 * "123456789" and for empty input, and against a slow bit-by-bit model on pseudo-random bytes. The
 * fixed values cover the presets and some further algorithms, while the model covers lengths and
 * parameter mixes that have no listed value. Further tests cover bits set above the width, widths
 * outside the supported range and the byte order of a result.
 */
#include "Kx/CarrowinFoundation/Crc.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

using carrowin::Crc;
using platform::Data;

namespace {

struct PresetCase {
    const char* name;
    Crc::Params params;
    uint64_t check;  // over "123456789"
    uint64_t empty;  // over no bytes
};

// With no bytes the register keeps its initial value, so the empty column is that value, reflected
// if the output is, XOR the final value. The ieee and crc32 rows expect the same results, as do
// castagnoli and crc32c.
const PresetCase presetCases[] = {
    {"ccitt", Crc::ccitt, 0x29B1, 0xFFFF},
    {"crc16", Crc::crc16, 0xBB3D, 0x0000},
    {"xmodem", Crc::xmodem, 0x31C3, 0x0000},
    {"xmodem2", Crc::xmodem2, 0x0C73, 0x0000},
    {"ieee", Crc::ieee, 0xCBF43926, 0x00000000},
    {"castagnoli", Crc::castagnoli, 0xE3069283, 0x00000000},
    {"koopman", Crc::koopman, 0x2D3DD0AE, 0x00000000},
    {"crc64iso", Crc::crc64iso, 0xB90956C775A41001, 0},
    {"crc64ecma", Crc::crc64ecma, 0x995DC9BBDF1939FA, 0},
    {"x25", Crc::x25, 0x906E, 0x0000},
    {"x25europe", Crc::x25europe, 0xEB7F, 0x3939},  // 0x6363 reflected is 0xC6C6, XOR 0xFFFF
    {"crcA", Crc::crcA, 0xBF05, 0x6363},
    {"crc32", Crc::crc32, 0xCBF43926, 0x00000000},
    {"crc32c", Crc::crc32c, 0xE3069283, 0x00000000},
};

const Data digits = Data::fromString("123456789");

// The CRC computed one bit at a time, as the parameter model defines it.
uint64_t bitwiseCrc(const Crc::Params& p, const std::vector<uint8_t>& bytes) {
    const int width = static_cast<int>(p.width);
    // Shifting a 64-bit value by 64 is undefined, so width 64 gets its mask separately. Width 3
    // gives mask 0b111 and top bit 0b100.
    const uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    const uint64_t top = uint64_t{1} << (width - 1);
    // Reverses the lowest n bits and drops the rest: 0b110 with n = 3 becomes 0b011.
    auto reflect = [](uint64_t v, int n) {
        uint64_t r = 0;
        for (int i = 0; i < n; ++i) {
            r |= ((v >> i) & 1) << (n - 1 - i);
        }
        return r;
    };
    uint64_t reg = p.initValue & mask;
    for (uint8_t byte : bytes) {
        // The loop below feeds the highest bit first, so reversing the byte here makes its lowest
        // bit go in first.
        const uint64_t v = p.reflectIn ? reflect(byte, 8) : byte;
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = (v >> bit) & 1;
            // Read before the shift, because the shift and mask discard the top bit. The
            // polynomial is applied when that bit differs from the incoming one.
            const bool out = (reg & top) != 0;
            reg = (reg << 1) & mask;
            if (in != out) {
                reg ^= p.polynomial & mask;
            }
        }
    }
    // Reflection comes before the final XOR; swapped, it would reverse the XOR value too. For
    // CRC-5/USB and no bytes, 0x1F reflects to 0x1F, and XOR 0x1F gives 0.
    if (p.reflectOut) {
        reg = reflect(reg, width);
    }
    return (reg ^ p.finalXor) & mask;
}

} // namespace

TEST(CrcTest, PresetsGiveTheirCheckValuesAndEmptyInputValues) {
    for (const auto& c : presetCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Crc::calculate(c.params, digits), c.check);
        EXPECT_EQ(Crc::calculate(c.params, Data()), c.empty);
    }
}

TEST(CrcTest, OtherCatalogueAlgorithmsIncludingNarrowAndMixedReflection) {
    // Widths 3, 5 and 7 are smaller than a byte, so a calculation that shifts by width - 8 would
    // fail here. CRC-12/UMTS reflects the output but not the input.
    const PresetCase cases[] = {
        {"CRC-3/GSM", {3, 0x3, false, false, 0x0, 0x7}, 0x4, 0x7},
        {"CRC-5/USB", {5, 0x05, true, true, 0x1F, 0x1F}, 0x19, 0x00},
        {"CRC-7/MMC", {7, 0x09, false, false, 0x00, 0x00}, 0x75, 0x00},
        {"CRC-8/SMBUS", {8, 0x07, false, false, 0x00, 0x00}, 0xF4, 0x00},
        {"CRC-12/UMTS", {12, 0x80F, false, true, 0x000, 0x000}, 0xDAF, 0x000},
        {"CRC-16/KERMIT", {16, 0x1021, true, true, 0x0000, 0x0000}, 0x2189, 0x0000},
        {"CRC-64/WE", {64, 0x42F0E1EBA9EA3693, false, false, ~uint64_t{0}, ~uint64_t{0}}, 0x62EC59E3F1A4F00A, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Crc::calculate(c.params, digits), c.check);
        EXPECT_EQ(Crc::calculate(c.params, Data()), c.empty);
    }
}

TEST(CrcTest, MatchesTheBitwiseModelAtEveryLengthAroundTheEightByteBlocks) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937_64 random(42);
    // The unnamed rows add an odd width, each one-sided reflection, and width 1, where the CRC is
    // simply the parity of all input bits.
    const Crc::Params params[] = {Crc::x25, Crc::ccitt, Crc::crc64ecma, Crc::crc64iso,
                                  {13, 0x1CF5, false, true, 0x0ABC, 0x1234},
                                  {24, 0x864CFB, true, false, 0xB704CE, 0x000000},
                                  {1, 0x1, false, false, 0x0, 0x0}};
    for (const auto& p : params) {
        // Lengths 0 to 40 take in zero to five whole blocks of eight, with every remainder from 0
        // to 7 up to length 39.
        for (size_t length = 0; length <= 40; ++length) {
            std::vector<uint8_t> bytes(length);
            for (auto& b : bytes) {
                b = static_cast<uint8_t>(random());
            }
            SCOPED_TRACE(testing::Message() << "width " << p.width << " length " << length);
            EXPECT_EQ(Crc::calculate(p, bytes), bitwiseCrc(p, bytes));
        }
    }
}

TEST(CrcTest, Width64KeepsEveryBitAndNarrowResultsStayMasked) {
    const auto bytes = std::vector<uint8_t>{0xFF, 0x00, 0x5A};
    EXPECT_EQ(Crc::calculate(Crc::crc64ecma, bytes), bitwiseCrc(Crc::crc64ecma, bytes));
    EXPECT_GT(Crc::calculate(Crc::crc64ecma, digits), uint64_t{0xFFFFFFFF});
    // Bits above the width in the parameters never leak into the result.
    const Crc::Params sloppy{8, 0x1107, false, false, 0xFF00, 0xF000};
    // Cut to 8 bits, the parameters are polynomial 0x07, initial value 0 and final XOR 0, the same
    // as CRC-8/SMBUS above, hence the same 0xF4.
    EXPECT_EQ(Crc::calculate(sloppy, digits), 0xF4u);
}

TEST(CrcTest, WidthOutsideOneToSixtyFourGivesZero) {
    // The bitwise model can't serve as a reference here, since it shifts by width - 1, which is
    // undefined for these three widths.
    EXPECT_EQ(Crc::calculate({0, 0x1, false, false, 0x1, 0x1}, digits), 0u);
    EXPECT_EQ(Crc::calculate({65, 0x1, false, false, 0x1, 0x1}, digits), 0u);
    EXPECT_EQ(Crc::calculate({-1, 0x1, false, false, 0x1, 0x1}, digits), 0u);
}

TEST(CrcTest, CrcAFrameTrailerIsLowByteFirst) {
    // Two zero bytes carry the CRC_A A0 1E on the air, low byte first.
    const uint64_t crc = Crc::calculate(Crc::crcA, Data{0x00, 0x00});
    EXPECT_EQ(crc, 0x1EA0u);
}
