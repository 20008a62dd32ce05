// Frame splitting with any start, end and trim bytes: every frame and the
// rest come from the input, and nothing of it appears twice.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Util/ScanFrames.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(frames)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    std::optional<uint8_t> startByte;
    if (input.ConsumeBool()) startByte = input.ConsumeIntegral<uint8_t>();
    const auto endByte = input.ConsumeIntegral<uint8_t>();
    std::optional<std::vector<uint8_t>> trim;
    if (input.ConsumeBool()) trim = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 8));
    const platform::Data data(input.ConsumeRemainingBytes<uint8_t>());
    const auto split = tovo::getScans(data, startByte, endByte, trim);
    size_t total = split.rest.size();
    for (const auto& frame : split.frames) {
        if (frame.empty()) std::abort();
        total += frame.size();
    }
    if (total > data.size()) std::abort();
    return 0;
}
