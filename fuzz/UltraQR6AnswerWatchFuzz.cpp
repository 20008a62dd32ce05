// What arrives while a Glacio Ultra-QR6 command waits: tag lines, closing
// lines, the command's reply line and anything else, cut anywhere into
// deliveries.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Internal/UltraQR6/UltraQR6AnswerWatch.hpp"
#include "Tovo/Sources/Internal/UltraQR6/UltraQR6Line.hpp"
#include "Tovo/Sources/TovoError.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(ultraqr6_answer_watch)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    auto link = tovo::peers::ScriptedTransport::create();
    tovo::UltraQR6AnswerWatch watch(link);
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
    // An answer is one whole "$:" line with its CR LF, never a tag line (its
    // code "22") nor a batch's closing line.
    if (done) {
        const auto parsed = tovo::UltraQR6Line::parse(answer);
        if (answer.size() < 8 || !answer.hasPrefix(std::string_view("$:")) ||
            !answer.hasSuffix(std::string_view("\r\n")) ||
            std::count(answer.begin(), answer.end(), uint8_t{'\n'}) != 1 ||
            answer.hasPrefix(std::string_view("$:080000")) || (answer[6] == '2' && answer[7] == '2') ||
            (!parsed && tovo::TovoError::is(parsed.error(), tovo::TovoErrorCode::deviceIncompleteData))) {
            std::abort();
        }
    } else if (!answer.empty()) {
        std::abort();
    }
    // Each byte went to the answer or on to the link, or waits in its line.
    if (answer.size() + watch.unendedLine().size() + link->receivedDataSize() != total) std::abort();
    platform::testing::drainMainQueue();
    return 0;
}
