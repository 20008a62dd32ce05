#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/KN2/KN2Command.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tovo::kn2 {

// The module's lines end in CR; a LF after the CR makes a frame of its own.
// Its answers carry no sequence number: the line that answers a command is
// the first whose form that command can have (AnswerParser::fits), and the
// direct firmware's version line answers its question mark whatever it
// reads. A line of another form goes on to the reading path, which drops it
// as a late answer.
class KN2AnswerRule : public AnswerRule {
public:
    explicit KN2AnswerRule(Command command) : command_(std::move(command)) {}

    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override;
    bool answers(const platform::Data& frame) override;
    bool cannotAnswer(std::span<const uint8_t> front) override;

    // Whether the line `text` (without its CR) can answer `command`.
    static bool answers(const Command& command, std::string_view text);

private:
    Command command_;
};

}  // namespace tovo::kn2
