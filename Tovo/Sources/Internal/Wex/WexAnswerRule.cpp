#include "Tovo/Sources/Internal/Wex/WexAnswerRule.hpp"

#include <algorithm>

namespace tovo {

namespace wex_answer_rule_detail {
namespace {

using Bytes = std::span<const uint8_t>;

// The abort's answer: a result pair with success.
constexpr uint8_t abortAnswer[8] = {0x00, 0x00, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00};

uint16_t wordAt(Bytes bytes, size_t at) {
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// What the bytes begin with, as far as the bytes there tell.
enum class Start { header, notification, pair, none, undecided };

// Whether the bytes present agree with `pattern` from `at` on.
bool agrees(Bytes bytes, size_t at, Bytes pattern) {
    for (size_t i = 0; i < pattern.size() && at + i < bytes.size(); ++i) {
        if (bytes[at + i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

Start startOf(Bytes bytes) {
    if (bytes.empty()) {
        return Start::undecided;
    }
    if (bytes[0] != 0x00 && bytes[0] != 0x80) {
        return Start::none;
    }
    if (bytes.size() < 2) {
        return Start::undecided;
    }
    if (bytes[1] == 0x01) {
        // A response or command header: its type, any id, the vendor.
        constexpr uint32_t vendor = WexMessage::vendorIdentifier;
        constexpr uint8_t vendorBytes[4] = {static_cast<uint8_t>(vendor >> 24), static_cast<uint8_t>(vendor >> 16),
                                            static_cast<uint8_t>(vendor >> 8), static_cast<uint8_t>(vendor)};
        if (!agrees(bytes, 4, vendorBytes)) {
            return Start::none;
        }
        return bytes.size() < 8 ? Start::undecided : Start::header;
    }
    if (bytes[0] != 0x00 || bytes[1] != 0x00) {
        return Start::none;
    }
    if (bytes.size() < 4) {
        return Start::undecided;
    }
    const uint16_t length = wordAt(bytes, 2);
    // A pair holds at least a two-byte value.
    if (length < 8) {
        return Start::none;
    }
    if (bytes.size() < 6) {
        return Start::undecided;
    }
    if (AVPPacket::attributeType(wordAt(bytes, 4))) {
        return Start::pair;
    }
    // A notification's header is followed by a pair, whose zeros stand where
    // an attribute type would.
    return length == 8 ? Start::notification : Start::none;
}

// Where the run of pairs from `at` on ends: after its first result pair, or
// where the bytes begin no pair; none while that is still to come.
std::optional<size_t> pairsEnd(Bytes bytes, size_t at) {
    for (;;) {
        if (at == bytes.size()) {
            return std::nullopt;
        }
        const Bytes rest = bytes.subspan(at);
        const Start start = startOf(rest);
        if (start == Start::undecided) {
            return std::nullopt;
        }
        if (start != Start::pair) {
            return at;
        }
        const size_t length = wordAt(rest, 2);
        if (rest.size() < length) {
            return std::nullopt;
        }
        at += length;
        if (wordAt(rest, 4) == static_cast<uint16_t>(AVPPacket::AttributeType::resultCode)) {
            return at;
        }
    }
}

}  // namespace
}  // namespace wex_answer_rule_detail

WexAnswerRule::WexAnswerRule(const WexMessage& command) : command_(command), front_{} {
    namespace detail = wex_answer_rule_detail;
    if (command_.isAbortCommand) {
        std::ranges::copy(detail::abortAnswer, front_);
        return;
    }
    // Only the low 16 bits of the id travel.
    constexpr uint32_t vendor = WexMessage::vendorIdentifier;
    const auto type = static_cast<uint16_t>(WexMessage::MessageType::response);
    const auto id = static_cast<uint16_t>(command.messageId & 0xFFFF);
    const uint8_t front[8] = {static_cast<uint8_t>(type >> 8),   static_cast<uint8_t>(type),
                              static_cast<uint8_t>(id >> 8),     static_cast<uint8_t>(id),
                              static_cast<uint8_t>(vendor >> 24), static_cast<uint8_t>(vendor >> 16),
                              static_cast<uint8_t>(vendor >> 8),  static_cast<uint8_t>(vendor)};
    std::ranges::copy(front, front_);
}

std::span<const uint8_t> WexAnswerRule::answerFront() const {
    return {front_, sizeof front_};
}

std::optional<size_t> WexAnswerRule::frameLength(std::span<const uint8_t> bytes) {
    namespace detail = wex_answer_rule_detail;
    switch (detail::startOf(bytes)) {
    case detail::Start::undecided:
        return std::nullopt;
    case detail::Start::pair:
        return detail::pairsEnd(bytes, 0);
    case detail::Start::notification:
        return detail::pairsEnd(bytes, 4);
    case detail::Start::header: {
        if (bytes.size() < WexMessage::headerLength) {
            return std::nullopt;
        }
        const size_t length = detail::wordAt(bytes, 8);
        // A length that cannot hold the header says nothing: the message
        // then ends with its pairs.
        if (length < WexMessage::headerLength) {
            return detail::pairsEnd(bytes, WexMessage::headerLength);
        }
        return bytes.size() < length ? std::nullopt : std::optional<size_t>(length);
    }
    case detail::Start::none:
        break;
    }
    // Up to where a message may begin, judged on the bytes there.
    size_t at = 1;
    while (at < bytes.size() && detail::startOf(bytes.subspan(at)) == detail::Start::none) {
        ++at;
    }
    return at;
}

bool WexAnswerRule::cannotAnswer(std::span<const uint8_t> front) {
    return !wex_answer_rule_detail::agrees(front, 0, answerFront());
}

bool WexAnswerRule::answers(const platform::Data& frame) {
    const std::span<const uint8_t> bytes(frame.data(), frame.size());
    if (frame.size() < sizeof front_ || !wex_answer_rule_detail::agrees(bytes, 0, answerFront())) {
        return false;
    }
    if (command_.isAbortCommand) {
        if (frame.size() != sizeof front_) {
            return false;
        }
    } else {
        auto parsed = WexMessage::parse(frame);
        if (!parsed.message || parsed.message->messageType != WexMessage::MessageType::response ||
            !parsed.message->answers(command_)) {
            return false;
        }
        response_ = std::move(parsed.message);
    }
    if (onAnswer) {
        onAnswer();
    }
    return true;
}

}  // namespace tovo
