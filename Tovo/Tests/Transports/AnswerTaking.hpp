#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// One attempt's arrivals sorted by the link's answer taker under a family's
// rule, for the tests of each family's answer rule.
namespace tovo::answer_taking {

// Every byte for the reading path, held ones included, and the answer once
// it came.
struct Taken {
    platform::Data onward;
    std::optional<platform::Data> answer;
    bool operator==(const Taken&) const = default;
};

inline void PrintTo(const Taken& taken, std::ostream* out) {
    *out << "onward " << taken.onward.hexString() << ", answer "
         << (taken.answer ? taken.answer->hexString() : std::string("none"));
}

// Hands `arrivals` one by one to a taker of `rule` over the reading path's
// `buffer`; an attempt that ends unanswered hands its held bytes on.
inline Taken take(AnswerRule& rule, const platform::Data& buffer, const std::vector<platform::Data>& arrivals) {
    AnswerTaker taker(rule, buffer);
    Taken taken;
    for (const auto& arrival : arrivals) {
        taker.take(arrival, taken.onward);
    }
    if (taker.answered()) {
        taken.answer = taker.answer();
    } else {
        taker.end(taken.onward);
    }
    return taken;
}

// The same for arrivals written as text, told as text.
struct TakenText {
    std::string onward;
    std::optional<std::string> answer;
};

inline TakenText takeText(AnswerRule& rule, const std::string& buffer, const std::vector<std::string>& arrivals) {
    std::vector<platform::Data> bytes;
    for (const auto& arrival : arrivals) {
        bytes.push_back(platform::Data::fromString(arrival));
    }
    const Taken taken = take(rule, platform::Data::fromString(buffer), bytes);
    return {taken.onward.utf8String(), taken.answer ? std::optional(taken.answer->utf8String()) : std::nullopt};
}

// What the reading path gets of `arrivals` when `answer` is taken from them:
// every other byte, in its place.
inline std::string withoutAnswer(const std::vector<std::string>& arrivals, const std::optional<std::string>& answer) {
    std::string stream;
    for (const auto& arrival : arrivals) {
        stream += arrival;
    }
    if (answer) {
        // An answer the arrivals do not hold leaves them whole: the answer's
        // own check fails then.
        if (const size_t at = stream.find(*answer); at != std::string::npos) {
            stream.erase(at, answer->size());
        }
    }
    return stream;
}

// A taker of `rule` takes `answer` (or none) out of `arrivals`, and every
// other byte goes on in its place.
inline void expectOnlyTheAnswerTaken(AnswerRule& rule, const std::string& buffer,
                                     const std::vector<std::string>& arrivals,
                                     const std::optional<std::string>& answer) {
    const auto taken = takeText(rule, buffer, arrivals);
    EXPECT_EQ(taken.answer, answer);
    EXPECT_EQ(taken.onward, withoutAnswer(arrivals, answer));
}

}  // namespace tovo::answer_taking
