// The KT2 reader's link frames: the cutter over an arbitrary receive buffer,
// called until it stops, and the answer view of every message it yields. The
// walk that cuts every frame at once, going on over two arrivals, must cut
// the same frames in the same order.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/KT2/KT2UARTFrame.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// A frame's message bytes, or the error's text.
using Cut = std::pair<platform::Data, std::string>;

Cut described(const platform::Result<tovo::kt2::UARTFrame>& frame) {
    return frame ? Cut{frame->pcsc.bytes(), {}} : Cut{{}, frame.error().localizedDescription()};
}

}  // namespace

BRINDLE_FUZZ_TARGET(kt2_frame)(const uint8_t* bytes, size_t size) {
    using tovo::kt2::UARTFrame;
    platform::Data buffer(bytes, size);
    std::vector<Cut> oneByOne;
    // Each call either removes bytes or waits for more: bounded by the input.
    for (size_t calls = 0; calls <= size + 1; ++calls) {
        const size_t before = buffer.size();
        auto cut = UARTFrame::create(buffer);
        if (cut && *cut) {
            (void)tovo::kt2::PCSCResponse::make((*cut)->pcsc.instruction());
            (void)(*cut)->bytes();
            oneByOne.push_back(described(**cut));
        } else if (!cut) {
            oneByOne.push_back(described(std::unexpected(cut.error())));
        }
        if (cut && !*cut && buffer.size() == before) {
            break;
        }
    }
    (void)UARTFrame::unstuff(platform::Data(bytes, size));

    const size_t cut = size == 0 ? 0 : bytes[0] % (size + 1);
    platform::Data arrived(bytes, cut);
    tovo::kt2::UARTFrameSearch search;
    std::vector<Cut> walked;
    const auto walk = [&] {
        for (size_t calls = 0; calls <= size + 1; ++calls) {
            auto cuts = UARTFrame::createAll(arrived, search);
            for (const auto& frame : cuts.frames) {
                walked.push_back(described(frame));
            }
            if (cuts.frames.empty() && cuts.stop != "too short") {
                return;
            }
        }
    };
    walk();
    arrived.append(bytes + cut, size - cut);
    walk();
    if (walked != oneByOne || arrived != buffer) std::abort();
    return 0;
}
