// The KT2 reader's link frames: the cutter over an arbitrary receive buffer,
// called until it stops, and the answer view of every message it yields.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/KT2/KT2UARTFrame.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(kt2_frame)(const uint8_t* bytes, size_t size) {
    platform::Data buffer(bytes, size);
    // Each call either removes bytes or waits for more: bounded by the input.
    for (size_t calls = 0; calls <= size + 1; ++calls) {
        const size_t before = buffer.size();
        auto cut = tovo::kt2::UARTFrame::create(buffer);
        if (cut && *cut) {
            (void)tovo::kt2::PCSCResponse::make((*cut)->pcsc.instruction());
            (void)(*cut)->bytes();
        }
        if (cut && !*cut && buffer.size() == before) {
            break;
        }
    }
    (void)tovo::kt2::UARTFrame::unstuff(platform::Data(bytes, size));
    return 0;
}
