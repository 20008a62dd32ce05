/*
 * Cuts the received bytes into CR-ended frames and judges whether a frame can be the answer to the
 * stored command. frameLength finds the cut, the member answers strips the line ends, and the
 * static answers tests what is left by its form. None of them changes the stored command.
 */
#include "Tovo/Sources/Internal/KN2/KN2AnswerRule.hpp"

#include "Tovo/Sources/Internal/KN2/KN2Answer.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tovo::kn2 {

using platform::Data;

namespace kn2_answer_rule_detail {
namespace {

constexpr uint8_t carriageReturn = 0x0D;
constexpr uint8_t lineFeed = 0x0A;

std::string_view withoutLineEnds(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace
}  // namespace kn2_answer_rule_detail

std::optional<size_t> KN2AnswerRule::frameLength(std::span<const uint8_t> bytes) {
    namespace detail = kn2_answer_rule_detail;
    if (bytes.empty()) {
        return std::nullopt;
    }
    // For 30 0D 0A the first cut is 2 bytes long and the next is 1, so the LF never leads the
    // following line.
    if (bytes.front() == detail::lineFeed) {
        return 1;
    }
    const void* end = std::memchr(bytes.data(), detail::carriageReturn, bytes.size());
    if (!end) {
        return std::nullopt;
    }
    return static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes.data()) + 1;
}

bool KN2AnswerRule::answers(const Data& frame) {
    const std::string_view text(reinterpret_cast<const char*>(frame.data()), frame.size());
    return answers(command_, kn2_answer_rule_detail::withoutLineEnds(text));
}

bool KN2AnswerRule::cannotAnswer(std::span<const uint8_t> front) {
    return !front.empty() && front.front() == kn2_answer_rule_detail::lineFeed;
}

bool KN2AnswerRule::answers(const Command& command, std::string_view text) {
    // One character above a space is enough here. The cast keeps bytes from 0x80 up from comparing
    // as negative where char is signed.
    if (command.kind() == Command::Kind::firmwareDirectMode) {
        return std::any_of(text.begin(), text.end(), [](char character) {
            return static_cast<unsigned char>(character) > ' ';
        });
    }
    return !text.empty() && AnswerParser::fits(command, text);
}

}  // namespace tovo::kn2
