// A Pexor command's answer among live readings framed by STX and ETX, sorted
// by the family's rule as the link sorts each arrival: the reading path's
// bytes before the command, a reading perhaps begun ahead of them, and the
// arrivals cut anywhere.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/Pexor/PexorAnswerRule.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Whether `answer` can stand at one place of `arrived` with `onward` being
// every other byte, in order, and no sooner than `from`.
bool standsInPlace(const platform::Data& arrived, const platform::Data& answer, const platform::Data& onward,
                   size_t from) {
    if (onward.size() + answer.size() != arrived.size()) {
        return false;
    }
    for (size_t at = from; at + answer.size() <= arrived.size(); ++at) {
        if (at > 0 && arrived[at - 1] != onward[at - 1]) {
            return false;
        }
        if (std::equal(answer.begin(), answer.end(), arrived.begin() + static_cast<ptrdiff_t>(at)) &&
            std::equal(arrived.begin() + static_cast<ptrdiff_t>(at + answer.size()), arrived.end(),
                       onward.begin() + static_cast<ptrdiff_t>(at))) {
            return std::equal(arrived.begin(), arrived.begin() + static_cast<ptrdiff_t>(at), onward.begin());
        }
    }
    return false;
}

}  // namespace

BRINDLE_FUZZ_TARGET(pexor_answer_rule)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    const bool open = input.ConsumeBool();
    // How long an answer the command waits for: 1 takes any answer.
    const size_t wanted = input.ConsumeIntegralInRange<size_t>(1, 4);
    const platform::Data buffer(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 8)));
    tovo::PexorAnswerRule rule([wanted](const platform::Data& answer) { return answer.size() >= wanted; },
                               [open] { return open; });
    tovo::AnswerTaker taker(rule, buffer);
    platform::Data arrived;
    platform::Data onward;
    while (input.remaining_bytes() > 0) {
        const platform::Data chunk(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 32)));
        arrived.append(chunk);
        const bool before = taker.answered();
        // Once answered, always answered.
        if (!taker.take(chunk, onward) && before) std::abort();
    }
    if (!taker.answered()) {
        taker.end(onward);
        // Every byte went on, once and in order.
        if (onward != arrived) std::abort();
        return 0;
    }
    const auto& answer = taker.answer();
    // The answer is the command's, never a reading's part.
    if (answer.size() < wanted) std::abort();
    if (std::find(answer.begin(), answer.end(), uint8_t{0x02}) != answer.end()) std::abort();
    // The rest of a reading begun before the command is no answer.
    size_t from = 0;
    if (tovo::PexorAnswerRule::endsInsideReading(buffer, open)) {
        const auto end = std::find(arrived.begin(), arrived.end(), uint8_t{0x03});
        if (end == arrived.end()) std::abort();
        from = static_cast<size_t>(end - arrived.begin()) + 1;
    }
    // The answer stands where it came, every other byte went on around it.
    if (!standsInPlace(arrived, answer, onward, from)) std::abort();
    return 0;
}
