#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <string>

namespace tovo {

// The one exchange the KPX reader understands: an OSDP POLL frame, answered
// by an ACK (no card) or by a card-data reply. Check bytes of answers are not
// verified; the card number is read from its place in the reply.
class KPXPoll {
public:
    // FF 53 00 07 00 00 60 46, the same for every poll.
    static const platform::Data& frame();
    // 53 80 08 00 04 40 59 AC.
    static const platform::Data& noCardAnswer();
    // Card replies are at least this long; their number starts at offset 10
    // and ends before the two check bytes.
    static constexpr size_t shortestCardAnswer = 12;

    // Whether the bytes collected for a poll are a whole answer: complete
    // once the count from the start byte reaches the low byte of the frame
    // length; an answer that does not begin with a start byte is complete
    // (and rejected by cardNumber()).
    static bool isComplete(const platform::Data& bytes);

    // The card number as upper-case hex. Fails with deviceNoCurrentTag for
    // the no-card answer and with deviceBadResponse for anything unusable.
    static platform::Result<std::string> cardNumber(const platform::Data& answer);
};

}  // namespace tovo
