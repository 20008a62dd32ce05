// What arrives while a KQV/KQB/Wex command or the abort waits: tag reports
// (bare or as notifications), responses with its id or another, the abort's
// answer and bytes that begin no message, cut anywhere into reads, under the
// readers' answer rule and the link's taker.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/Wex/WexAnswerRule.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using platform::Data;
using tovo::AVPPacket;
using tovo::WexMessage;
using A = AVPPacket::AttributeType;

constexpr uint16_t commandId = 0x0107;
const Data abortAnswer{0x00, 0x00, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00};

Data report(FuzzedDataProvider& input, bool framed) {
    // A pair holds at least two value bytes: the text's own and its NUL.
    std::string epc = input.ConsumeRandomLengthString(24);
    if (epc.empty()) {
        epc = "E";
    }
    const Data bytes = WexMessage(WexMessage::MessageType::notification, 0,
                                  {AVPPacket::withWord(A::eventType, 1), AVPPacket::withText(A::tagID, epc),
                                   AVPPacket::withWord(A::resultCode, input.ConsumeIntegral<uint16_t>())})
                           .bytes();
    const Data pairs =
        bytes.subdata(WexMessage::headerLength, static_cast<int64_t>(bytes.size() - WexMessage::headerLength));
    return framed ? Data{0x00, 0x00, 0x00, 0x08} + pairs : pairs;
}

Data response(uint16_t id) {
    return WexMessage(WexMessage::MessageType::response, id,
                      {AVPPacket::withWord(A::commandName, 115), AVPPacket::withWord(A::resultCode, 0)})
        .bytes();
}

}  // namespace

BRINDLE_FUZZ_TARGET(wex_answer_rule)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    const bool abort = input.ConsumeBool();
    WexMessage command(WexMessage::MessageType::response, commandId, {});
    command.messageType = WexMessage::MessageType::command;
    tovo::WexAnswerRule rule(abort ? *WexMessage::abort() : command);

    // The stream, and where the first answer in it lies while it holds whole
    // messages only (clean).
    Data stream;
    bool clean = true;
    std::optional<size_t> answerAt;
    const size_t pieces = input.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t piece = 0; piece < pieces; ++piece) {
        Data bytes;
        bool answers = false;
        switch (input.ConsumeIntegralInRange<uint8_t>(0, 4)) {
        case 0:
            bytes = report(input, false);
            break;
        case 1:
            bytes = report(input, true);
            break;
        case 2: {
            const uint16_t id = input.ConsumeBool() ? commandId : input.ConsumeIntegral<uint16_t>();
            bytes = response(id);
            answers = !abort && id == commandId;
            break;
        }
        case 3:
            bytes = abortAnswer;
            answers = abort;
            break;
        default:
            bytes = Data(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16)));
            clean = clean && bytes.empty();
            break;
        }
        if (answers && !answerAt) {
            answerAt = stream.size();
        }
        stream.append(bytes);
    }

    tovo::AnswerTaker taker(rule, Data());
    Data onward;
    size_t fed = 0;
    while (fed < stream.size()) {
        const size_t count = input.remaining_bytes() > 0
                                 ? std::min(input.ConsumeIntegralInRange<size_t>(1, 64), stream.size() - fed)
                                 : stream.size() - fed;
        const Data read = stream.subdata(static_cast<int64_t>(fed), static_cast<int64_t>(count));
        // A frame is never empty and never runs past the bytes it is cut from.
        if (const auto length = rule.frameLength({read.data(), read.size()}); length && (*length == 0 || *length > count)) {
            std::abort();
        }
        const bool before = taker.answered();
        if (taker.take(read, onward) != taker.answered() || (before && !taker.answered())) std::abort();
        fed += count;
    }
    if (!taker.answered()) {
        taker.end(onward);
        if (onward != stream) std::abort();
        if (clean && answerAt) std::abort();
        return 0;
    }
    // The answer is one of the rule's, lifted out of the stream in its place.
    const Data& answer = taker.answer();
    if (abort ? answer != abortAnswer : (!rule.response() || (rule.response()->messageId & 0xFFFF) != commandId)) {
        std::abort();
    }
    if (onward.size() + answer.size() != stream.size()) std::abort();
    if (clean) {
        if (!answerAt || stream.subdata(static_cast<int64_t>(*answerAt), static_cast<int64_t>(answer.size())) != answer ||
            onward != stream.subdata(0, static_cast<int64_t>(*answerAt)) +
                          stream.subdata(static_cast<int64_t>(*answerAt + answer.size()),
                                         static_cast<int64_t>(stream.size() - *answerAt - answer.size()))) {
            std::abort();
        }
        return 0;
    }
    bool inPlace = false;
    for (size_t at = 0; at + answer.size() <= stream.size() && !inPlace; ++at) {
        if (at > 0 && onward[at - 1] != stream[at - 1]) {
            break;
        }
        inPlace = stream.subdata(static_cast<int64_t>(at), static_cast<int64_t>(answer.size())) == answer &&
                  stream.subdata(static_cast<int64_t>(at + answer.size()),
                                 static_cast<int64_t>(stream.size() - at - answer.size())) ==
                      onward.subdata(static_cast<int64_t>(at), static_cast<int64_t>(onward.size() - at));
    }
    if (!inPlace) std::abort();
    return 0;
}
