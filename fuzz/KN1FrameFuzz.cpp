// The KN1 module's packets: the receive step's cut (long form first, then
// the short form) over an arbitrary buffer, called until it stops, and the
// description of every command it yields.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(kn1_frame)(const uint8_t* bytes, size_t size) {
    platform::Data buffer(bytes, size);
    // Each round either removes bytes or waits for more: bounded by the input.
    for (size_t rounds = 0; rounds <= size + 1; ++rounds) {
        const size_t before = buffer.size();
        auto longForm = tovo::KN1UARTFrame5::create(buffer);
        if (longForm && *longForm) {
            (void)(*longForm)->description();
            (void)(*longForm)->bytes();
            continue;
        }
        if (longForm) {
            break;
        }
        auto shortForm = tovo::KN1UARTFrame4::create(buffer);
        if (shortForm && *shortForm) {
            (void)(*shortForm)->description();
            continue;
        }
        if (shortForm && buffer.size() == before) {
            break;
        }
    }
    return 0;
}
