#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform::testing {

// A parameterised test's name made from a case's words, so that the test list
// reads as sentences: each run of letters and digits becomes one word in upper
// camel case and everything between is dropped ("scan data + CR" gives
// "ScanDataCR"). A character outside ASCII is written as its code point
// ("é" gives "U00E9"), since test names allow nothing else.
inline std::string caseName(std::string_view text) {
    std::string name;
    bool wordStart = true;
    for (size_t index = 0; index < text.size();) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x80) {
            const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
            const bool digit = byte >= '0' && byte <= '9';
            if (letter || digit) {
                name += wordStart && letter && byte >= 'a' ? static_cast<char>(byte - 'a' + 'A') : static_cast<char>(byte);
                wordStart = false;
            } else {
                wordStart = true;
            }
            ++index;
            continue;
        }
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        uint32_t codePoint = length == 1 ? byte : byte & (0x7F >> length);
        for (size_t next = 1; next < length && index + next < text.size(); ++next) {
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[index + next]) & 0x3F);
        }
        char spelled[16];
        std::snprintf(spelled, sizeof spelled, "U%04X", static_cast<unsigned>(codePoint));
        name += spelled;
        wordStart = true;
        index += length;
    }
    return name.empty() ? "Empty" : name;
}

// The name of row `index` of a case table, with "_2", "_3" and so on added
// when earlier rows read the same, since names must differ.
template <class Row, size_t N, class NameOf>
std::string caseName(const Row (&table)[N], size_t index, NameOf nameOf) {
    const std::string name = nameOf(table[index]);
    size_t same = 1;
    for (size_t earlier = 0; earlier < index && earlier < N; ++earlier) {
        same += nameOf(table[earlier]) == name ? 1 : 0;
    }
    return same == 1 ? name : name + "_" + std::to_string(same);
}

}  // namespace platform::testing
