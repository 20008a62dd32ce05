#pragma once

#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <cstdint>

namespace tovo {

// The answer to a command of an X7713 module: the first frame with the
// command's code that begins after the command went out. The module sends
// frames of its own (its tag reports) whenever it reads, also while a command
// waits; those, and bytes that begin no frame, are the reading path's. Frames
// are cut as FrameX7713::find() cuts them, without its lines: the reading
// path writes those once the bytes reach it.
class X7713AnswerRule : public AnswerRule {
public:
    explicit X7713AnswerRule(uint8_t code) : code_(code) {}

    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override;
    bool answers(const platform::Data& frame) override;
    // Told by the command code, the frame's third byte.
    bool cannotAnswer(std::span<const uint8_t> front) override;

private:
    const uint8_t code_;
};

}  // namespace tovo
