/*
 * Cuts a byte stream into frames and judges which of them answers a command. frameLength() tells
 * where the frame at the front ends and gives none while that is still open; answers() judges a
 * finished frame, and cannotAnswer() rules one out by its front while the rest is still to come.
 * No state is kept between calls, so each result rests on the bytes passed in alone.
 */
#include "Tovo/Sources/Internal/UltraQR6/UltraQR6AnswerRule.hpp"

#include "Tovo/Sources/Internal/UltraQR6/UltraQR6Line.hpp"
#include "Tovo/Sources/TovoError.hpp"

#include <algorithm>

namespace tovo {

namespace ultra_qr6_answer_rule_detail {
namespace {

bool beginsLine(std::span<const uint8_t> bytes, size_t at) {
    return at + 1 < bytes.size() && bytes[at] == '$' && bytes[at + 1] == ':';
}

}  // namespace
}  // namespace ultra_qr6_answer_rule_detail

std::optional<size_t> UltraQR6AnswerRule::frameLength(std::span<const uint8_t> bytes) {
    using ultra_qr6_answer_rule_detail::beginsLine;
    const size_t size = bytes.size();
    if (size == 1 && bytes[0] == '$') {
        // It may begin a line with the next byte.
        return std::nullopt;
    }
    if (beginsLine(bytes, 0)) {
        for (size_t at = 2; at < size; ++at) {
            if (bytes[at] == '\n') {
                return at + 1;
            }
            if (bytes[at] == '$') {
                if (at + 1 == size) {
                    return std::nullopt;
                }
                if (bytes[at + 1] == ':') {
                    // For "$:08$:0" this gives 4: the cut line becomes a frame of its own, and the
                    // next frame begins at the second "$:".
                    return at;
                }
            }
        }
        return std::nullopt;
    }
    // A run up to where a line may begin; a "$" last may begin one.
    for (size_t at = 1; at < size; ++at) {
        if (bytes[at] == '$' && (at + 1 == size || bytes[at + 1] == ':')) {
            return at;
        }
    }
    return size;
}

bool UltraQR6AnswerRule::answers(const platform::Data& frame) {
    if (!frame.hasPrefix(std::string_view("$:")) || !frame.hasSuffix(std::string_view("\r\n")) ||
        UltraQR6Line::isBatchLine(frame)) {
        return false;
    }
    // A line short of its length field is no answer either.
    const auto parsed = UltraQR6Line::parse(frame);
    // A reader error, such as a locked address, counts as an answer; incomplete data does not.
    return parsed || !TovoError::is(parsed.error(), TovoErrorCode::deviceIncompleteData);
}

bool UltraQR6AnswerRule::cannotAnswer(std::span<const uint8_t> front) {
    if (front.size() < 2) {
        return front.empty() || front[0] != '$';
    }
    if (front[0] != '$' || front[1] != ':' || front.size() > longestLine) {
        return true;
    }
    // isBatchLine() looks at eight bytes at most, so a long front is not copied whole. With fewer
    // it gives false, and the line may still turn out to be an answer.
    return UltraQR6Line::isBatchLine(platform::Data(front.data(), std::min<size_t>(front.size(), 8)));
}

}  // namespace tovo
