#include "Tovo/Sources/Internal/Pexor/PexorAnswerRule.hpp"

#include <algorithm>
#include <utility>

namespace tovo {

namespace pexor_answer_rule_detail {
namespace {

constexpr uint8_t stx = 0x02;
constexpr uint8_t etx = 0x03;

// Where the last STX or ETX stands.
std::optional<size_t> lastMark(const platform::Data& bytes) {
    for (size_t index = bytes.size(); index-- > 0;) {
        if (bytes[index] == stx || bytes[index] == etx) {
            return index;
        }
    }
    return std::nullopt;
}

}  // namespace
}  // namespace pexor_answer_rule_detail

using platform::Data;

PexorAnswerRule::PexorAnswerRule(Accepts accepts, ReadingOpen readingOpen)
    : accepts_(std::move(accepts)), readingOpen_(std::move(readingOpen)) {}

bool PexorAnswerRule::endsInsideReading(const Data& bytes, bool before) {
    const auto mark = pexor_answer_rule_detail::lastMark(bytes);
    return mark ? bytes[*mark] == pexor_answer_rule_detail::stx : before;
}

std::optional<size_t> PexorAnswerRule::frameLength(std::span<const uint8_t> bytes) {
    namespace detail = pexor_answer_rule_detail;
    if (bytes.empty()) {
        return std::nullopt;
    }
    if (continuing_ || bytes[0] == detail::stx) {
        const auto end = std::find(bytes.begin() + (continuing_ ? 0 : 1), bytes.end(), detail::etx);
        if (end == bytes.end()) {
            return std::nullopt;
        }
        continuing_ = false;
        reading_ = true;
        return static_cast<size_t>(end - bytes.begin()) + 1;
    }
    reading_ = false;
    // The answer so far runs up to the next reading, or to the last byte
    // come: it is whole once the command takes it, or once a reading cuts it.
    const auto next = std::find(bytes.begin(), bytes.end(), detail::stx);
    const auto length = static_cast<size_t>(next - bytes.begin());
    if (next != bytes.end() || (accepts_ && accepts_(Data(bytes.data(), length)))) {
        return length;
    }
    return std::nullopt;
}

bool PexorAnswerRule::answers(const Data& frame) {
    return !reading_ && accepts_ && accepts_(frame);
}

bool PexorAnswerRule::cannotAnswer(std::span<const uint8_t> front) {
    return continuing_ || (!front.empty() && front[0] == pexor_answer_rule_detail::stx);
}

size_t PexorAnswerRule::openFrameStart(const Data& buffer) {
    if (const auto mark = pexor_answer_rule_detail::lastMark(buffer)) {
        return buffer[*mark] == pexor_answer_rule_detail::stx ? *mark : buffer.size();
    }
    // Bytes with neither belong to what came ahead of them: the rest of a
    // reading begun there, or no reading at all.
    if (readingOpen_ && readingOpen_()) {
        continuing_ = true;
        return 0;
    }
    return buffer.size();
}

}  // namespace tovo
