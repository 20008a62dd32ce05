// The X7713 module's reply stream: cut into frames, each frame checked,
// printed and read for its EPCs.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/X7713/FrameX7713.hpp"

#include <cstdint>

BRINDLE_FUZZ_TARGET(x7713_frame)(const uint8_t* bytes, size_t size) {
    platform::Data rest(bytes, size);
    while (!rest.empty()) {
        auto split = tovo::FrameX7713::split(rest);
        if (!split.frame) {
            break;
        }
        (void)split.frame->description();
        (void)split.frame->epcs();
        rest = std::move(split.rest);
    }
    if (auto frame = tovo::FrameX7713::fromResponse(platform::Data(bytes, size))) {
        (void)frame->epcs();
    }
    return 0;
}
