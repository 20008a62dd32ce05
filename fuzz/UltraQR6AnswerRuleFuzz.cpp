// What arrives while a Glacio Ultra-QR6 command waits: tag lines, closing
// lines, the command's reply line and anything else, after a receive buffer
// that may hold the front of a line, cut anywhere into arrivals and sorted
// by the link's taker under the reader's answer rule.

#include "fuzz/FuzzTarget.hpp"
#include "fuzz/TakenAnswer.hpp"

#include "Tovo/Sources/Internal/UltraQR6/UltraQR6AnswerRule.hpp"
#include "Tovo/Sources/Internal/UltraQR6/UltraQR6Line.hpp"
#include "Tovo/Sources/TovoError.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

BRINDLE_FUZZ_TARGET(ultraqr6_answer_rule)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    const platform::Data buffer(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 32)));
    std::vector<platform::Data> arrivals;
    platform::Data stream;
    while (input.remaining_bytes() > 0) {
        arrivals.emplace_back(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 64)));
        stream.append(arrivals.back());
    }
    tovo::UltraQR6AnswerRule rule;
    bool stayed = false;
    const auto taken = brindle::fuzz::takeAnswer(rule, buffer, arrivals, stayed);
    // A complete answer stays complete; every byte went on to the reading
    // path or into the answer, in its place, once the attempt ended.
    if (!stayed || !taken.inPlace) std::abort();
    if (taken.answer) {
        // An answer is one whole "$:" line with its CR LF, never a tag line
        // (its code "22") nor a batch's closing line, and never the rest of
        // a line the reading path held the front of.
        const auto& answer = *taken.answer;
        const auto parsed = tovo::UltraQR6Line::parse(answer);
        tovo::UltraQR6AnswerRule open;
        if (answer.size() < 8 || !answer.hasPrefix(std::string_view("$:")) ||
            !answer.hasSuffix(std::string_view("\r\n")) ||
            std::count(answer.begin(), answer.end(), uint8_t{'\n'}) != 1 ||
            answer.countOf(platform::Data::fromString("$:")) != 1 ||
            tovo::UltraQR6Line::isBatchLine(answer) ||
            (!parsed && tovo::TovoError::is(parsed.error(), tovo::TovoErrorCode::deviceIncompleteData)) ||
            taken.at < brindle::fuzz::restOfOpenFrame(open, buffer, stream)) {
            std::abort();
        }
    }
    // The same bytes in one arrival come to the same answer, in the same
    // place.
    tovo::UltraQR6AnswerRule wholeRule;
    const auto whole = brindle::fuzz::takeAnswer(wholeRule, buffer, {stream}, stayed);
    if (whole.answer != taken.answer || whole.onward != taken.onward) std::abort();
    return 0;
}
