/*
 * Decodes padded base64 in groups of four characters, each giving up to three bytes, and gives
 * nothing at the first misfit. Empty text gives empty data.
 */
#include "Tovo/Sources/Util/Base64.hpp"

#include <cstdint>

namespace tovo {

std::optional<platform::Data> base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    platform::Data bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t triple = 0;
        int padding = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding may stand only in the last two places of the last group; it shifts in six
            // zero bits to keep the other bits in position.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++padding;
                triple <<= 6;
                continue;
            }
            const int v = value(c);
            // Also refuses a character after padding, as in "QQ=A".
            if (v < 0 || padding > 0) {
                return std::nullopt;
            }
            triple = triple << 6 | static_cast<uint32_t>(v);
        }
        // "TWE=" collects 0x4D6100 with one padding character, so only 4D and 61 are written.
        bytes.append(static_cast<uint8_t>(triple >> 16));
        if (padding < 2) bytes.append(static_cast<uint8_t>(triple >> 8 & 0xFF));
        if (padding < 1) bytes.append(static_cast<uint8_t>(triple & 0xFF));
    }
    return bytes;
}

}  // namespace tovo
