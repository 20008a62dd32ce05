// The Glacio Ultra-QR6's lines: a reply's return code and payload, and the
// batches of tag lines cut out of the receive buffer.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/UltraQR6/UltraQR6Line.hpp"

#include <cstdint>

BRINDLE_FUZZ_TARGET(ultraqr6_line)(const uint8_t* bytes, size_t size) {
    platform::Data buffer(bytes, size);
    (void)tovo::UltraQR6Line::parse(buffer);
    for (int batch = 0; batch < 4; ++batch) {
        if (tovo::UltraQR6Line::extractFrames(buffer, "$:", "$:080000").empty()) {
            break;
        }
    }
    return 0;
}
