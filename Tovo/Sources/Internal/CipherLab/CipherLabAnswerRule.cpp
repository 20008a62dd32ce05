#include "Tovo/Sources/Internal/CipherLab/CipherLabAnswerRule.hpp"

#include "Tovo/Sources/Internal/CipherLab/CipherLabLines.hpp"

namespace tovo {

using platform::Data;

std::optional<size_t> CipherLabAnswerRule::frameLength(std::span<const uint8_t> bytes) {
    return CipherLabLines::lineLength(bytes);
}

bool CipherLabAnswerRule::answers(const Data& frame) {
    return !frame.empty() && frame[frame.size() - 1] == 0x0D &&
           CipherLabLines::isReply(frame.subdata(0, static_cast<int64_t>(frame.size()) - 1));
}

bool CipherLabAnswerRule::cannotAnswer(std::span<const uint8_t> front) {
    // A front longer than the reply ("OK") is none, and is not copied.
    return front.size() > 2 || !CipherLabLines::mayBeReply(Data(front.data(), front.size()));
}

}  // namespace tovo
