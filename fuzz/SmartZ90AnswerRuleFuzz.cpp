// The Smart Z90's ACK among the lines it types, cut anywhere into arrivals
// and sorted by its rule as the link sorts each arrival.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/SmartZ90/SmartZ90AnswerRule.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(smart_z90_answer_rule)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    const platform::Data buffer(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 8)));
    tovo::SmartZ90AnswerRule rule;
    tovo::AnswerTaker taker(rule, buffer);
    platform::Data arrived;
    platform::Data onward;
    while (input.remaining_bytes() > 0) {
        const platform::Data chunk(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 32)));
        arrived.append(chunk);
        // Every byte in front of the first ACK went on with its arrival.
        if (!taker.take(chunk, onward) && onward != arrived) std::abort();
    }
    const auto ack = std::find(arrived.begin(), arrived.end(), tovo::SmartZ90AnswerRule::ack);
    if (taker.answered() != (ack != arrived.end())) std::abort();
    if (!taker.answered()) {
        return 0;
    }
    // The first ACK is the answer; every other byte went on, in order.
    if (taker.answer() != platform::Data{tovo::SmartZ90AnswerRule::ack}) std::abort();
    platform::Data rest(arrived.begin(), ack);
    rest.append(platform::Data(ack + 1, arrived.end()));
    if (onward != rest) std::abort();
    return 0;
}
