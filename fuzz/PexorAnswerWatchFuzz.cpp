// What arrives while a Pexor scanner's command waits: readings framed by STX
// and ETX, a command's answer or the stored-readings list, cut anywhere into
// deliveries.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Internal/Pexor/PexorAnswerWatch.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(pexor_answer_watch)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    auto link = tovo::peers::ScriptedTransport::create();
    const auto kind = input.ConsumeBool() ? tovo::PexorAnswerWatch::Kind::storedList
                                          : tovo::PexorAnswerWatch::Kind::command;
    const bool open = input.ConsumeBool();
    tovo::PexorAnswerWatch watch(
        link, kind, [](const platform::Data& answer) { return answer.size() >= 3; }, [open] { return open; });
    size_t total = 0;
    bool done = false;
    while (input.remaining_bytes() > 0) {
        const auto chunk = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 64));
        total += chunk.size();
        const bool now = watch.take(platform::Data(chunk));
        // A complete answer stays complete; what follows it goes on.
        if (done && !now) std::abort();
        done = now;
    }
    // Each byte went to the answer, on to the link or was dropped in front
    // of the stored list, or still waits.
    if (watch.answer().size() + link->receivedDataSize() + watch.strayBytes() > total) std::abort();
    // A stored list taken whole lies between its ACKs.
    if (kind == tovo::PexorAnswerWatch::Kind::storedList && watch.settle()) {
        const auto answer = watch.answer();
        if (answer.size() < 2 || answer[0] != 0x06 || answer[answer.size() - 1] != 0x06) std::abort();
    }
    platform::testing::drainMainQueue();
    return 0;
}
