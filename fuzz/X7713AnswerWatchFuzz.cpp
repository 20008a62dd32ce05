// What arrives while an X7713 module's command waits: its answer, tag
// reports and other frames of its own, and bytes that begin none, after a
// receive buffer that may hold the front of a frame, cut anywhere into
// deliveries.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/X7713/X7713ModulePeer.hpp"
#include "Tovo/Sources/Internal/X7713/X7713AnswerWatch.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(x7713_answer_watch)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    constexpr uint8_t code = 0x21;
    // The stream: whole frames (the answer's code, a report, another code)
    // and raw bytes; clean while it holds frames only.
    platform::Data stream;
    platform::Data others;
    bool clean = true;
    bool answered = false;
    const size_t pieces = input.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t piece = 0; piece < pieces; ++piece) {
        const uint8_t kind = input.ConsumeIntegralInRange<uint8_t>(0, 3);
        // Frame data of up to four bytes holds no whole frame, which would
        // pass for one while its frame still arrives.
        const auto data = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, kind == 3 ? 12 : 4));
        if (kind == 3) {
            clean = false;
            stream.append(platform::Data(data));
            continue;
        }
        const uint8_t cmd = kind == 0 ? code : kind == 1 ? uint8_t{0xEE} : uint8_t{0x01};
        const auto frame = tovo::peers::X7713ModulePeer::reply(cmd, 0x00, platform::Data(data));
        stream.append(frame);
        if (cmd == code && !answered) {
            answered = true;
        } else {
            others.append(frame);
        }
    }
    auto link = tovo::peers::ScriptedTransport::create();
    const auto front = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16));
    link->setReceivedData(platform::Data(front));
    const size_t buffered = link->receivedDataSize();
    clean = clean && front.empty();
    tovo::X7713AnswerWatch watch(link, code, [&link] { return link->receivedData(); });
    bool done = false;
    for (size_t at = 0; at < stream.size();) {
        const size_t length = std::min(stream.size() - at, input.ConsumeIntegralInRange<size_t>(1, 64));
        const bool now = watch.take(stream.subdata(static_cast<int64_t>(at), static_cast<int64_t>(length)));
        at += length;
        // A complete answer stays complete; what follows it goes on.
        if (done && !now)
            std::abort();
        done = now;
    }
    const auto answer = watch.answer();
    if (done != answer.has_value() || (answer && answer->cmd != code))
        std::abort();
    // Each byte went to the answer, on to the link or was dropped, or waits.
    const size_t answerSize = answer ? size_t{answer->length} + 1 : 0;
    if (answerSize + watch.dropped() + watch.waiting() + link->receivedDataSize() - buffered != stream.size()) {
        std::abort();
    }
    // Frames alone: the first with the code answers, the others go on whole,
    // in their order.
    if (clean && (done != answered || watch.dropped() != 0 || (answered && link->receivedData() != others))) {
        std::abort();
    }
    platform::testing::drainMainQueue();
    return 0;
}
