#pragma once

// What an answer rule did with one attempt's arrivals, told by the taker
// that sorted them: every byte went once, in order, to the reading path or
// into the answer frame.

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brindle::fuzz {

struct TakenAnswer {
    platform::Data onward;
    std::optional<platform::Data> answer;
    // Where the answer began in the arrivals.
    size_t at = 0;
    // Every byte went on or into the answer, in its place.
    bool inPlace = false;
};

// Hands `arrivals` to a taker of `rule` after the reading path's `buffer`,
// then ends the attempt.
inline TakenAnswer takeAnswer(tovo::AnswerRule& rule, const platform::Data& buffer,
                              const std::vector<platform::Data>& arrivals, bool& stayedAnswered) {
    tovo::AnswerTaker taker(rule, buffer);
    TakenAnswer taken;
    platform::Data stream;
    stayedAnswered = true;
    bool answered = false;
    for (const auto& arrival : arrivals) {
        stream.append(arrival);
        const bool now = taker.take(arrival, taken.onward);
        stayedAnswered = stayedAnswered && (now || !answered);
        answered = now;
    }
    taker.end(taken.onward);
    if (!taker.answered()) {
        taken.inPlace = taken.onward == stream;
        return taken;
    }
    taken.answer = taker.answer();
    const size_t length = taken.answer->size();
    if (taken.onward.size() + length != stream.size()) {
        return taken;
    }
    // The answer sits where the bytes in front of it and those behind it
    // meet.
    const auto mismatch = std::mismatch(stream.begin(), stream.end(), taken.onward.begin(), taken.onward.end());
    const auto front = static_cast<size_t>(mismatch.second - taken.onward.begin());
    const auto& ahead = stream.vector();
    const auto& onward = taken.onward.vector();
    const auto back = std::mismatch(ahead.rbegin(), ahead.rend(), onward.rbegin(), onward.rend());
    const auto behind = static_cast<size_t>(back.second - onward.rbegin());
    for (size_t at = taken.onward.size() - std::min(behind, taken.onward.size()); at <= front; ++at) {
        if (std::equal(taken.answer->begin(), taken.answer->end(),
                       stream.begin() + static_cast<std::ptrdiff_t>(at))) {
            taken.at = at;
            taken.inPlace = true;
            break;
        }
    }
    return taken;
}

// Where, in `arrivals`, the frame that the reading path's `buffer` ends
// inside ends: the rest of it is never the answer. 0 when the buffer ends
// between frames; the arrivals' size while that frame has not ended.
inline size_t restOfOpenFrame(tovo::AnswerRule& rule, const platform::Data& buffer, const platform::Data& arrivals) {
    const size_t start = std::min(rule.openFrameStart(buffer), buffer.size());
    if (start == buffer.size()) {
        return 0;
    }
    platform::Data open = buffer.subdata(static_cast<int64_t>(start), static_cast<int64_t>(buffer.size() - start));
    open.append(arrivals);
    const auto length = rule.frameLength(std::span<const uint8_t>(open.data(), open.size()));
    if (!length) {
        return arrivals.size();
    }
    return std::clamp(*length, buffer.size() - start, open.size()) - (buffer.size() - start);
}

}  // namespace brindle::fuzz
