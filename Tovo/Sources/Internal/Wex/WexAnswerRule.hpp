#pragma once

#include "Tovo/Sources/Internal/Wex/WexMessage.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace tovo {

// How the KQV/KQB/Wex readers' bytes cut into messages, and which one
// answers a command. A message is a response or command (its header's
// length, or where its pairs end when that length cannot hold the header),
// a notification (its 4-byte header and pairs), or a tag report of bare
// pairs; pairs run up to and including the first result pair. A run of
// bytes that begins none of them is a message of its own, up to where one
// may begin.
//
// A command is answered by the response with its id. The abort is answered
// by a lone success result pair: every report ends with that very pair, so
// only one that comes first in its run of pairs answers.
class WexAnswerRule : public AnswerRule {
public:
    explicit WexAnswerRule(const WexMessage& command);

    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override;
    bool answers(const platform::Data& frame) override;
    bool cannotAnswer(std::span<const uint8_t> front) override;

    // The response, once answers() took it; none for the abort.
    const std::shared_ptr<WexMessage>& response() const { return response_; }
    // Runs on the receiving thread as answers() takes the answer, before any
    // byte behind it goes on to the reading path.
    std::function<void()> onAnswer;

private:
    // The bytes the answer begins with, as far as they are fixed.
    std::span<const uint8_t> answerFront() const;

    WexMessage command_;
    uint8_t front_[8];
    std::shared_ptr<WexMessage> response_;
};

}  // namespace tovo
