// What arrives while a CipherLab 1800 command waits, sorted by its answer
// rule: its reply, tag lines, replies cut short and other bytes, after a
// reading path's buffer that may hold the front of a line, cut anywhere into
// arrivals.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/CipherLab/CipherLabAnswerRule.hpp"
#include "Tovo/Sources/Internal/CipherLab/CipherLabLines.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The lines the reading path posts from `bytes`, as the driver cuts them:
// replies and fronts of replies dropped, a last line without its CR not
// taken.
std::vector<platform::Data> readings(platform::Data bytes) {
    std::vector<platform::Data> posted;
    for (const auto& line : tovo::CipherLabLines::take(bytes, false)) {
        const size_t reply = tovo::CipherLabLines::replyBytes(line);
        if (reply < line.size()) {
            posted.push_back(line.subdata(static_cast<int64_t>(reply), static_cast<int64_t>(line.size() - reply)));
        }
    }
    return posted;
}

}  // namespace

BRINDLE_FUZZ_TARGET(cipherlab_answer_rule)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    const platform::Data reply = platform::Data::fromString("OK\r");
    // The stream: replies and tag lines, and on the other side replies cut
    // short and raw bytes; clean while it holds whole lines only.
    platform::Data stream;
    platform::Data others;
    bool answered = false;
    bool clean = true;
    bool raw = false;
    const size_t pieces = input.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t piece = 0; piece < pieces; ++piece) {
        const uint8_t kind = input.ConsumeIntegralInRange<uint8_t>(0, 3);
        platform::Data bytes;
        if (kind == 0) {
            bytes = reply;
        } else if (kind == 1) {
            bytes = platform::Data::fromString(
                platform::Data(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 6))).hexString() +
                "\r");
        } else {
            clean = false;
            raw = raw || kind == 3;
            bytes = kind == 2 ? reply.subdata(0, input.ConsumeIntegralInRange<int64_t>(1, 2))
                              : platform::Data(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 8)));
        }
        stream.append(bytes);
        if (kind == 0 && !answered) {
            answered = true;
        } else {
            others.append(bytes);
        }
    }
    const platform::Data front(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16)));
    clean = clean && front.empty();

    tovo::CipherLabAnswerRule rule;
    // Every byte lands in one line: a length is never 0 nor past the bytes.
    for (size_t at = 0; at < stream.size(); ++at) {
        const auto length = rule.frameLength(std::span<const uint8_t>(stream.data() + at, stream.size() - at));
        if (length && (*length == 0 || *length > stream.size() - at))
            std::abort();
    }

    tovo::AnswerTaker taker(rule, front);
    platform::Data onward;
    bool done = false;
    for (size_t at = 0; at < stream.size();) {
        const size_t length = std::min(stream.size() - at, input.ConsumeIntegralInRange<size_t>(1, 24));
        const bool now = taker.take(stream.subdata(static_cast<int64_t>(at), static_cast<int64_t>(length)), onward);
        at += length;
        if (done && !now)
            std::abort();
        done = now;
    }
    if (done != taker.answered() || (done && taker.answer() != reply))
        std::abort();
    if (taker.answer().size() + onward.size() + taker.held() != stream.size())
        std::abort();
    taker.end(onward);
    // The reading path posts the same tag lines with the reply taken out as
    // without: the reply is a line of its own, and a tag line after the
    // bytes (which ends a reply's front they leave) comes out whole. Raw
    // bytes may begin like the reply's end and join a front before it.
    const platform::Data after = platform::Data::fromString("E1\r");
    platform::Data all = front + stream + after;
    platform::Data read = front + onward + after;
    if (!raw && readings(all) != readings(read))
        std::abort();
    // Whole lines alone: the first reply answers, the others go on in their
    // order.
    if (clean && (done != answered || onward != others))
        std::abort();
    return 0;
}
