// The Glacio Ultra-QR6's lines: a reply's return code and payload, and the
// batches of tag lines cut out of the receive buffer. The cut of every batch
// at once, by one search of the buffer whole and by a search that goes on
// over two arrivals, must agree.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/UltraQR6/UltraQR6Line.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(ultraqr6_line)(const uint8_t* bytes, size_t size) {
    using tovo::UltraQR6Line;
    platform::Data buffer(bytes, size);
    (void)UltraQR6Line::parse(buffer);
    for (int batch = 0; batch < 4; ++batch) {
        if (UltraQR6Line::extractFrames(buffer, "$:", "$:080000").empty()) {
            break;
        }
    }
    platform::Data whole(bytes, size);
    auto pieces = UltraQR6Line::extractAllFrames(whole, "$:", "$:080000");
    const size_t cut = size == 0 ? 0 : bytes[0] % (size + 1);
    platform::Data arrived(bytes, cut);
    tovo::UltraQR6BatchSearch search;
    auto resumed = UltraQR6Line::extractAllFrames(arrived, "$:", "$:080000", search);
    arrived.append(bytes + cut, size - cut);
    const auto rest = UltraQR6Line::extractAllFrames(arrived, "$:", "$:080000", search);
    resumed.insert(resumed.end(), rest.begin(), rest.end());
    // The bytes kept from before a batch join those after it, and together
    // they may close a batch of their own, which the next arrival's search
    // finds: a search over two arrivals may find it one arrival sooner. Both
    // must give the same pieces once their buffers are searched again.
    tovo::UltraQR6BatchSearch wholeSearch;
    for (int again = 0; again < 4; ++again) {
        const auto later = UltraQR6Line::extractAllFrames(whole, "$:", "$:080000", wholeSearch);
        const auto laterResumed = UltraQR6Line::extractAllFrames(arrived, "$:", "$:080000", search);
        pieces.insert(pieces.end(), later.begin(), later.end());
        resumed.insert(resumed.end(), laterResumed.begin(), laterResumed.end());
        if (later.empty() && laterResumed.empty()) break;
    }
    if (resumed != pieces || arrived != whole) std::abort();
    return 0;
}
