#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tovo {

// The KN1 module's packets, in either form, and which one answers a command:
// a packet that passed its check and carries the command's byte, or its
// complement for a failure. Its answers carry nothing else that tells which
// command they answer. A byte that begins no packet is a frame of its own.
class KN1AnswerRule : public AnswerRule {
public:
    explicit KN1AnswerRule(uint8_t command) : command_(command) {}

    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override;
    bool answers(const platform::Data& frame) override;
    bool cannotAnswer(std::span<const uint8_t> front) override;

private:
    bool isOwnByte(uint8_t byte) const;

    uint8_t command_;
};

}  // namespace tovo
