// What arrives while a WQ5 reader's command waits: tag report lines, the end
// marker, the command's answer line and anything else, after a receive buffer
// that may hold the front of a line or an open report, cut anywhere into
// deliveries.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"
#include "Tovo/Sources/Transports/WQ5AnswerWatch.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

BRINDLE_FUZZ_TARGET(wq5_answer_watch)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    auto link = tovo::peers::ScriptedTransport::create();
    const auto buffer = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
    link->setReceivedData(platform::Data(buffer));
    const size_t buffered = link->receivedDataSize();
    const auto payload = input.ConsumeBool() ? std::optional<size_t>(input.ConsumeIntegralInRange<size_t>(0, 40))
                                             : std::nullopt;
    tovo::WQ5AnswerWatch watch(link, payload, [&link] { return tovo::WQ5AnswerWatch::before(link->receivedData()); });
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
    const auto answer = watch.answer();
    // An answer is one whole "$:" line, never the end marker.
    if (done && (!answer.hasPrefix("$:") || tovo::WQ5AnswerWatch::isEndMarker(answer) ||
                 tovo::isIncompleteWQ5response(tovo::parsedWQ5response(answer)))) {
        std::abort();
    }
    // Each byte went to the answer or on to the link, or waits in its line.
    if (answer.size() + watch.unendedLine().size() + link->receivedDataSize() - buffered != total) std::abort();
    platform::testing::drainMainQueue();
    return 0;
}
