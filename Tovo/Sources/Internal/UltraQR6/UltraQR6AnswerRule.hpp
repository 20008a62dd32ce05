#pragma once

#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tovo {

// The answer rule of the Glacio Ultra-QR6. With constant reading on, the
// reader sends its tag batches (a "$:" line for each tag, whose code is "22",
// closed by the line "$:080000") as it reads, also while a command waits.
// A frame is a "$:" line up to its LF, or up to the next "$:" where one
// begins before its LF (a line cut short, which answers nothing); each run
// of bytes that begins no "$:" line is a frame of its own. A tag line is no
// answer, and the closing line, which reads like a good answer, never is
// one: both go on to the reading path as they come. The command's answer is
// the first other "$:" line that ends whole with its CR LF.
class UltraQR6AnswerRule : public AnswerRule {
public:
    // A "$:" line this long is far past what a two-digit length field
    // counts: no answer, whatever follows.
    static constexpr size_t longestLine = 4096;

    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override;
    bool answers(const platform::Data& frame) override;
    bool cannotAnswer(std::span<const uint8_t> front) override;
};

}  // namespace tovo
