#include "Tovo/Sources/Internal/X7713/X7713AnswerRule.hpp"

#include "Tovo/Sources/Internal/X7713/FrameX7713.hpp"

namespace tovo {

namespace x7713_answer_rule_detail {
namespace {

// Where a frame holds its command code.
constexpr size_t codeAt = 2;

}  // namespace
}  // namespace x7713_answer_rule_detail

std::optional<size_t> X7713AnswerRule::frameLength(std::span<const uint8_t> bytes) {
    const auto bounds = FrameX7713::locate(bytes, 0);
    if (bounds.start > 0) {
        // Bytes that begin no frame, up to where one may begin.
        return bounds.start;
    }
    if (bounds.end > bounds.start) {
        return bounds.end;
    }
    return std::nullopt;
}

bool X7713AnswerRule::answers(const platform::Data& frame) {
    using x7713_answer_rule_detail::codeAt;
    if (frame.size() <= codeAt || frame[codeAt] != code_) {
        return false;
    }
    // A run of bytes that begin no frame may hold the code where a frame
    // would: only a whole frame answers.
    const auto bounds = FrameX7713::locate(std::span<const uint8_t>(frame.data(), frame.size()), 0);
    return bounds.start == 0 && bounds.end == frame.size();
}

bool X7713AnswerRule::cannotAnswer(std::span<const uint8_t> front) {
    using x7713_answer_rule_detail::codeAt;
    return front.size() > codeAt && front[codeAt] != code_;
}

}  // namespace tovo
