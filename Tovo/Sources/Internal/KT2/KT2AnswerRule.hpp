#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tovo::kt2 {

// The reader's link frames, from a start flag to the next flag, and which
// one answers a command: a data block that passed its check, whose sequence
// number is the command's code and that holds at least a status word. The
// code names the command, not the sending of it: the late answer to the
// same command sent before reads the same. Bytes before a start flag, and a
// piece between two flags too short for a frame, make frames of their own.
class KT2AnswerRule : public AnswerRule {
public:
    explicit KT2AnswerRule(int code) : code_(code) {}

    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override;
    bool answers(const platform::Data& frame) override;
    bool cannotAnswer(std::span<const uint8_t> front) override;

private:
    int code_;
};

}  // namespace tovo::kt2
