// What arrives while a WQ5 reader's command waits: tag report lines, the end
// marker, texts, the command's answer line and anything else, after a
// receive buffer that may hold the front of a line or an open report, cut
// anywhere into arrivals and sorted by the link's taker under the readers'
// answer rule.

#include "fuzz/FuzzTarget.hpp"
#include "fuzz/TakenAnswer.hpp"

#include "Tovo/Sources/Internal/WQ5/WQ5AnswerRule.hpp"
#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

bool isLineEnd(uint8_t byte) {
    return byte == 0x0D || byte == 0x0A;
}

platform::Data withoutLineEnds(platform::Data line) {
    while (!line.empty() && isLineEnd(line[line.size() - 1])) {
        line = line.subdata(0, static_cast<int64_t>(line.size() - 1));
    }
    return line;
}

}  // namespace

BRINDLE_FUZZ_TARGET(wq5_answer_rule)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    const platform::Data buffer(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64)));
    const auto payload = input.ConsumeBool() ? std::optional<size_t>(input.ConsumeIntegralInRange<size_t>(0, 40))
                                             : std::nullopt;
    std::vector<platform::Data> arrivals;
    platform::Data stream;
    while (input.remaining_bytes() > 0) {
        arrivals.emplace_back(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 64)));
        stream.append(arrivals.back());
    }
    tovo::WQ5AnswerRule rule(payload);
    bool stayed = false;
    const auto taken = brindle::fuzz::takeAnswer(rule, buffer, arrivals, stayed);
    // A complete answer stays complete; every byte went on to the reading
    // path or into the answer, in its place, once the attempt ended.
    if (!stayed || !taken.inPlace) std::abort();
    std::optional<platform::Data> line;
    if (taken.answer) {
        // An answer is one whole "$:" line that begins a line, never the end
        // marker nor one short of its length field, and never the rest of a
        // line the reading path held the front of.
        const auto& answer = *taken.answer;
        line = withoutLineEnds(answer);
        tovo::WQ5AnswerRule open(payload);
        const uint8_t before = taken.at > 0     ? stream[taken.at - 1]
                               : buffer.empty() ? uint8_t{0x0A}
                                                : buffer[buffer.size() - 1];
        if (!answer.hasPrefix("$:") || !isLineEnd(answer[answer.size() - 1]) || answer.size() - line->size() > 2 ||
            std::any_of(line->begin(), line->end(), isLineEnd) || !isLineEnd(before) ||
            tovo::WQ5AnswerRule::isEndMarker(std::span<const uint8_t>(line->data(), line->size())) ||
            tovo::isIncompleteWQ5response(tovo::parsedWQ5response(answer)) ||
            taken.at < brindle::fuzz::restOfOpenFrame(open, buffer, stream)) {
            std::abort();
        }
    }
    // The same bytes in one arrival come to the same answer line, in the
    // same place; only the LF of its CR LF may have come in an arrival of
    // its own.
    tovo::WQ5AnswerRule wholeRule(payload);
    const auto whole = brindle::fuzz::takeAnswer(wholeRule, buffer, {stream}, stayed);
    if (whole.answer.has_value() != line.has_value() ||
        (line && (withoutLineEnds(*whole.answer) != *line || whole.at != taken.at))) {
        std::abort();
    }
    return 0;
}
