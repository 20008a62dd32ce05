#include "Tovo/Sources/Internal/KT2/KT2AnswerRule.hpp"

#include "Tovo/Sources/Internal/KT2/KT2UARTFrame.hpp"

#include <array>
#include <cstring>

namespace tovo::kt2 {

using platform::Data;

namespace kt2_answer_rule_detail {
namespace {

// The start flag, the control byte and the message header up to its
// sequence number.
constexpr size_t headLength = 11;
constexpr size_t typeAt = 2;
constexpr size_t seqAt = 8;
// Flag, control, check sequence and flag: a piece between two flags shorter
// than this with its header is no frame.
constexpr size_t shortestFrame = 6;

const uint8_t* flagFrom(std::span<const uint8_t> bytes, size_t at) {
    return at < bytes.size()
               ? static_cast<const uint8_t*>(std::memchr(bytes.data() + at, UARTFrame::flag, bytes.size() - at))
               : nullptr;
}

}  // namespace
}  // namespace kt2_answer_rule_detail

std::optional<size_t> KT2AnswerRule::frameLength(std::span<const uint8_t> bytes) {
    namespace detail = kt2_answer_rule_detail;
    if (bytes.empty()) {
        return std::nullopt;
    }
    if (bytes.front() != UARTFrame::flag) {
        const uint8_t* next = detail::flagFrom(bytes, 1);
        return next ? static_cast<size_t>(next - bytes.data()) : bytes.size();
    }
    const uint8_t* end = detail::flagFrom(bytes, 1);
    if (!end) {
        return std::nullopt;
    }
    const auto endAt = static_cast<size_t>(end - bytes.data());
    // As the reading path cuts it: the second flag starts the next frame.
    return endAt < detail::shortestFrame ? endAt : endAt + 1;
}

bool KT2AnswerRule::answers(const Data& frame) {
    Data bytes = frame;
    const auto cut = UARTFrame::create(bytes);
    if (!cut || !*cut || !bytes.empty()) {
        return false;
    }
    const auto& message = (*cut)->pcsc;
    return message.command == Message::dataBlock && message.seq == code_ && message.instruction().size() >= 2;
}

bool KT2AnswerRule::cannotAnswer(std::span<const uint8_t> front) {
    namespace detail = kt2_answer_rule_detail;
    if (front.empty()) {
        return false;
    }
    if (front.front() != UARTFrame::flag) {
        return true;
    }
    // The header as far as it came, unstuffed; an escape at the end waits
    // for the byte it escapes.
    std::array<uint8_t, detail::headLength> head{};
    size_t count = 0;
    for (size_t at = 0; at < front.size() && count < head.size(); ++at) {
        uint8_t byte = front[at];
        if (byte == UARTFrame::escape) {
            if (at + 1 >= front.size()) {
                break;
            }
            if (front[at + 1] == 0x5D || front[at + 1] == 0x5E) {
                byte = static_cast<uint8_t>(front[++at] ^ 0x20);
            }
        }
        head[count++] = byte;
    }
    if (count > detail::typeAt && messageFromByte(head[detail::typeAt]) != Message::dataBlock) {
        return true;
    }
    return count > detail::seqAt && head[detail::seqAt] != static_cast<uint8_t>(code_);
}

}  // namespace tovo::kt2
