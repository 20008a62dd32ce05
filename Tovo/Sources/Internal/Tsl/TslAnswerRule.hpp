#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tovo {

// The answer to one command line of the TSL 1128. Its frames are the
// reader's replies as the driver's reading path cuts them: lines up to and
// including an "OK" or "ER" line and the empty line after it, or, without
// such a line, up to and including an empty line; line ends in front of a
// reply make a frame of their own. A reply answers the line when its first
// "CS" line echoes it, or when that echo is empty or absent, which cannot be
// told from it.
class TslAnswerRule : public AnswerRule {
public:
    // `command`: the line as it goes out, without its line end.
    explicit TslAnswerRule(std::string command);

    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override;
    bool answers(const platform::Data& frame) override;
    bool cannotAnswer(std::span<const uint8_t> front) override;

private:
    // Searches the reply `bytes` begins with from where the search of the
    // same front stopped before.
    std::optional<size_t> replyLength(std::span<const uint8_t> bytes);

    std::string command_;
    // The whole lines at the front of the reply last found open, none of
    // which ends it: a reply that arrives in many pieces is searched once.
    platform::Data searched_;
    // The value of the first "CS" line among them.
    std::optional<std::string> echo_;
};

}  // namespace tovo
