#pragma once

#include "Tovo/Sources/Transports/AnswerRule.hpp"

namespace tovo {

// The answer to a CipherLab 1800 command line: the reply line "OK". In scan
// mode 7 the reader goes on sending its EPC and user-data lines before and
// behind its reply, in any cut of the notifications: those are readings,
// never answers, and go on to the reading path as they come. Frames are the
// reader's lines, cut as CipherLabLines::lineLength() cuts them.
class CipherLabAnswerRule : public AnswerRule {
public:
    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override;
    bool answers(const platform::Data& frame) override;
    // A line that does not begin like the reply.
    bool cannotAnswer(std::span<const uint8_t> front) override;
};

}  // namespace tovo
