// What arrives while a TSL 1128 command line waits for its answer: replies
// to it and to other lines, their line ends and anything else, cut anywhere
// into deliveries, after a receive buffer that may end inside a reply.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/Tsl/TslAnswerRule.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

namespace {

using platform::Data;

std::span<const uint8_t> from(const Data& bytes, size_t at) {
    return {bytes.data() + at, bytes.size() - at};
}

Data range(const Data& bytes, size_t begin, size_t end) {
    return bytes.subdata(static_cast<int64_t>(begin), static_cast<int64_t>(end - begin));
}

}  // namespace

BRINDLE_FUZZ_TARGET(tsl_answer_rule)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    const std::string command = input.ConsumeBool() ? ".vr" : ".rd TIDDATA -x";
    const Data buffer(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 48)));
    tovo::TslAnswerRule rule(command);
    tovo::AnswerTaker taker(rule, buffer);
    const size_t open = tovo::TslAnswerRule(command).openFrameStart(buffer);
    if (open > buffer.size()) std::abort();

    // The reply open at the buffer's end, then every arrival.
    Data all = range(buffer, open, buffer.size());
    const size_t ahead = all.size();
    Data onward;
    // A second rule asked about the frame at the front after every arrival:
    // what it keeps of an open reply between calls never changes its cut.
    tovo::TslAnswerRule kept(command);
    size_t front = 0;
    while (input.remaining_bytes() > 0) {
        const Data chunk(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 40)));
        all.append(chunk);
        taker.take(chunk, onward);
        for (;;) {
            const auto length = kept.frameLength(from(all, front));
            if (length != tovo::TslAnswerRule(command).frameLength(from(all, front))) std::abort();
            if (!length) {
                // A front that cannot answer never ends as an answer.
                if (kept.cannotAnswer(from(all, front))) {
                    tovo::TslAnswerRule whole(command);
                    Data rest = range(all, front, all.size());
                    rest.append(std::string_view("\r\nOK:\r\n\r\n"));
                    if (const auto end = whole.frameLength(from(rest, 0)); end && whole.answers(range(rest, 0, *end))) {
                        std::abort();
                    }
                }
                break;
            }
            if (*length == 0 || *length > all.size() - front) std::abort();
            front += *length;
            if (front == all.size()) break;
        }
    }
    const Data stream = range(all, ahead, all.size());

    // The answer is the first whole frame begun after the reply open in the
    // buffer that answers; every other byte goes on, once and in order.
    tovo::TslAnswerRule judge(command);
    for (size_t at = 0; at < all.size();) {
        const auto length = tovo::TslAnswerRule(command).frameLength(from(all, at));
        if (!length) break;
        const size_t end = at + *length;
        if (at >= ahead && judge.answers(range(all, at, end))) {
            if (!taker.answered() || taker.answer() != range(all, at, end)) std::abort();
            Data expected = range(all, ahead, at);
            expected.append(range(all, end, all.size()));
            if (onward != expected) std::abort();
            return 0;
        }
        at = end;
    }
    if (taker.answered()) std::abort();
    taker.end(onward);
    if (onward != stream) std::abort();
    return 0;
}
