// The CipherLab 1800 readers' Big5 lines: cut off the receive buffer, each
// decoded, and the identity reply's parts with their prefixes dropped.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/CipherLab/CipherLabLines.hpp"

#include <cstdint>

BRINDLE_FUZZ_TARGET(cipherlab_lines)(const uint8_t* bytes, size_t size) {
    platform::Data buffer(bytes, size);
    for (const auto& line : tovo::CipherLabLines::take(buffer, size % 2 == 0)) {
        if (const auto text = tovo::CipherLabLines::decode(line)) {
            (void)tovo::CipherLabLines::droppingFirst(*text, 7);
        }
    }
    if (const auto text = tovo::CipherLabLines::decode(platform::Data(bytes, size))) {
        for (const auto& part : tovo::CipherLabLines::parts(*text)) {
            (void)tovo::CipherLabLines::droppingFirst(part, 10);
        }
    }
    return 0;
}
