// What arrives while an X7713 module's command waits, sorted by its answer
// rule: its answer, tag reports and other frames of its own, and bytes that
// begin none, after a reading path's buffer that may hold the front of a
// frame, cut anywhere into arrivals.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Peers/X7713/X7713ModulePeer.hpp"
#include "Tovo/Sources/Internal/X7713/FrameX7713.hpp"
#include "Tovo/Sources/Internal/X7713/X7713AnswerRule.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(x7713_answer_rule)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    constexpr uint8_t code = 0x21;
    // The stream: whole frames (the answer's code, a report, another code)
    // and raw bytes; clean while it holds frames only.
    platform::Data stream;
    platform::Data others;
    platform::Data expected;
    bool clean = true;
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
        if (cmd == code && expected.empty()) {
            expected = frame;
        } else {
            others.append(frame);
        }
    }
    const platform::Data front(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16)));
    clean = clean && front.empty();

    tovo::X7713AnswerRule rule(code);
    // Every byte lands in one frame: a length is never 0 nor past the bytes.
    for (size_t at = 0; at < stream.size(); ++at) {
        const auto length = rule.frameLength(std::span<const uint8_t>(stream.data() + at, stream.size() - at));
        if (length && (*length == 0 || *length > stream.size() - at))
            std::abort();
    }
    if (rule.openFrameStart(front) > front.size())
        std::abort();

    tovo::AnswerTaker taker(rule, front);
    platform::Data onward;
    bool done = false;
    for (size_t at = 0; at < stream.size();) {
        const size_t length = std::min(stream.size() - at, input.ConsumeIntegralInRange<size_t>(1, 64));
        const bool now = taker.take(stream.subdata(static_cast<int64_t>(at), static_cast<int64_t>(length)), onward);
        at += length;
        // A complete answer stays complete; what follows it goes on.
        if (done && !now)
            std::abort();
        done = now;
    }
    const platform::Data answer = taker.answer();
    if (done != taker.answered())
        std::abort();
    if (done) {
        // A whole frame with the command's code, as the driver reads it.
        const auto bounds = tovo::FrameX7713::locate(std::span<const uint8_t>(answer.data(), answer.size()), 0);
        if (bounds.start != 0 || bounds.end != answer.size() || answer[2] != code || !rule.answers(answer))
            std::abort();
        if (taker.held() != 0)
            std::abort();
    }
    // Each byte went to the answer or on to the reading path, or is held;
    // the attempt's end hands the held ones on.
    if (answer.size() + onward.size() + taker.held() != stream.size())
        std::abort();
    taker.end(onward);
    // In their order, the answer taken out of its place.
    size_t same = 0;
    while (same < onward.size() && onward[same] == stream[same]) {
        ++same;
    }
    bool inPlace = false;
    for (size_t at = 0; at <= same && !inPlace; ++at) {
        platform::Data rest = stream.subdata(0, static_cast<int64_t>(at));
        rest.append(stream.subdata(static_cast<int64_t>(at + answer.size()),
                                   static_cast<int64_t>(stream.size() - at - answer.size())));
        const bool there =
            answer.empty() || stream.subdata(static_cast<int64_t>(at), static_cast<int64_t>(answer.size())) == answer;
        inPlace = there && rest == onward;
    }
    if (!inPlace)
        std::abort();
    // Frames alone: the first with the code answers, the others go on whole,
    // in their order.
    if (clean && (done != !expected.empty() || (done && (answer != expected || onward != others))))
        std::abort();
    return 0;
}
