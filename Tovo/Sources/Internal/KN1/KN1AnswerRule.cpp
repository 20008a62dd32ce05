/*
 * Cuts received bytes into KN1 frames and matches them to one command, leaving the recognition of
 * a packet to KN1UARTFrame.
 */
#include "Tovo/Sources/Internal/KN1/KN1AnswerRule.hpp"

#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"

namespace tovo {

using platform::Data;

std::optional<size_t> KN1AnswerRule::frameLength(std::span<const uint8_t> bytes) {
    const auto start = KN1UARTFrame::packetAt(bytes);
    switch (start.kind) {
    // packetAt() counts one byte less than the frame takes up, hence the added one here and in
    // answers().
    case KN1UARTFrame::Start::Kind::whole: return start.length + 1;
    case KN1UARTFrame::Start::Kind::incomplete: return std::nullopt;
    case KN1UARTFrame::Start::Kind::none: return 1;
    }
    return 1;
}

bool KN1AnswerRule::answers(const Data& frame) {
    const std::span<const uint8_t> bytes(frame.data(), frame.size());
    const auto start = KN1UARTFrame::packetAt(bytes);
    if (start.kind != KN1UARTFrame::Start::Kind::whole || start.length + 1 != frame.size()) {
        return false;
    }
    const auto command = KN1UARTFrame::commandByte(bytes);
    return command && isOwnByte(*command);
}

bool KN1AnswerRule::cannotAnswer(std::span<const uint8_t> front) {
    // A front whose command byte cannot be read yields false, so it is not ruled out.
    const auto command = KN1UARTFrame::commandByte(front);
    return command && !isOwnByte(*command);
}

bool KN1AnswerRule::isOwnByte(uint8_t byte) const {
    // ~ works on int, so the cast is needed: for 0x21 it cuts 0xFFFFFFDE down to 0xDE, which a
    // byte can equal.
    return byte == command_ || byte == static_cast<uint8_t>(~command_);
}

}  // namespace tovo
