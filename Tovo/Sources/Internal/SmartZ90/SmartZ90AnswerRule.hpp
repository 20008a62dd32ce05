#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

namespace tovo {

// The Smart Z90 answers a command with one ACK, on the line it types its
// readings on, also while a command waits. The ACK is the answer; every other
// byte is the reading path's as it comes.
class SmartZ90AnswerRule : public AnswerRule {
public:
    static constexpr uint8_t ack = 0x06;

    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override;
    bool answers(const platform::Data& frame) override { return frame.size() == 1 && frame[0] == ack; }
    // The reading path's lines are no frames of this rule's.
    bool continuesOpenFrame() const override { return false; }
};

}  // namespace tovo
