// What arrives while a T71's stored readings are downloaded: live readings
// framed by STX and ETX and the list between its ACKs, cut anywhere into
// deliveries.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Internal/Pexor/PexorStoredListWatch.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(pexor_stored_list_watch)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    auto link = tovo::peers::ScriptedTransport::create();
    const bool open = input.ConsumeBool();
    tovo::PexorStoredListWatch watch(link, [open] { return open; });
    size_t total = 0;
    bool done = false;
    while (input.remaining_bytes() > 0) {
        const auto chunk = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 64));
        total += chunk.size();
        const bool now = watch.take(platform::Data(chunk));
        // A complete list stays complete; what follows it goes on.
        if (done && !now) std::abort();
        done = now;
    }
    // Each byte went to the list, on to the link or was dropped in front of
    // it, or still waits.
    if (watch.answer().size() + link->receivedDataSize() + watch.strayBytes() > total) std::abort();
    // A list taken whole lies between its ACKs.
    if (watch.settle()) {
        const auto answer = watch.answer();
        if (answer.size() < 2 || answer[0] != 0x06 || answer[answer.size() - 1] != 0x06) std::abort();
    }
    platform::testing::drainMainQueue();
    return 0;
}
