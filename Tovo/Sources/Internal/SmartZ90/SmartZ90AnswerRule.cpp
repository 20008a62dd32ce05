/*
 * Measures the next frame so that an ACK is not joined to other bytes: 06 31 gives 1, 31 32 06
 * gives 2.
 */
#include "Tovo/Sources/Internal/SmartZ90/SmartZ90AnswerRule.hpp"

#include <algorithm>

namespace tovo {

std::optional<size_t> SmartZ90AnswerRule::frameLength(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    if (bytes[0] == ack) {
        return 1;
    }
    return static_cast<size_t>(std::find(bytes.begin(), bytes.end(), ack) - bytes.begin());
}

}  // namespace tovo
