#include "Tovo/Sources/Internal/WQ5/WQ5AnswerRule.hpp"

#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"

#include <algorithm>
#include <string_view>

namespace tovo {

namespace wq5_answer_rule_detail {
namespace {

constexpr uint8_t cr = 0x0D;
constexpr uint8_t lf = 0x0A;
// What a line's classing reads of it: "$:", the length, two digits, the
// result code and the first two payload digits.
constexpr size_t headLength = 10;

bool isLineEnd(uint8_t byte) {
    return byte == cr || byte == lf;
}

bool holdsAt(std::span<const uint8_t> bytes, size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace
}  // namespace wq5_answer_rule_detail

bool WQ5AnswerRule::isEndMarker(std::span<const uint8_t> line) {
    return wq5_answer_rule_detail::holdsAt(line, 0, "$:080000");
}

bool WQ5AnswerRule::isTagLine(std::span<const uint8_t> head, size_t length) {
    namespace detail = wq5_answer_rule_detail;
    // "$:" LL xx "00" "01" and the tag.
    return length > detail::headLength && detail::holdsAt(head, 0, "$:") && detail::holdsAt(head, 6, "0001");
}

std::optional<size_t> WQ5AnswerRule::frameLength(std::span<const uint8_t> bytes) {
    namespace detail = wq5_answer_rule_detail;
    const auto end = std::find_if(bytes.begin(), bytes.end(), detail::isLineEnd);
    if (end == bytes.end()) {
        return std::nullopt;
    }
    const auto length = static_cast<size_t>(end - bytes.begin());
    if (openFront_ && bytes.size() >= openFront_->size() &&
        std::equal(openFront_->begin(), openFront_->end(), bytes.begin())) {
        // The line the reading path ended inside is whole: it goes on there,
        // and is never shown as a frame that may answer.
        ended(bytes.first(length));
        openFront_.reset();
    }
    // The LF of a CR LF goes with its line where it has come; a CR last may
    // be the whole line end.
    return *end == detail::cr && length + 1 < bytes.size() && bytes[length + 1] == detail::lf ? length + 2
                                                                                              : length + 1;
}

bool WQ5AnswerRule::answers(const platform::Data& frame) {
    namespace detail = wq5_answer_rule_detail;
    if (!frame.hasPrefix(std::string_view("$:"))) {
        return false;
    }
    size_t length = frame.size();
    while (length > 0 && detail::isLineEnd(frame[length - 1])) {
        --length;
    }
    const std::span<const uint8_t> line(frame.data(), length);
    // "$:", the length, two digits and the result code come before the
    // payload.
    const bool reportLine = isTagLine(line, length) && (reportOpen_ || (payload_ && length != 8 + *payload_));
    // A line short of its length field is no answer either.
    if (!isEndMarker(line) && !reportLine && !isIncompleteWQ5response(parsedWQ5response(frame))) {
        return true;
    }
    ended(line);
    return false;
}

bool WQ5AnswerRule::cannotAnswer(std::span<const uint8_t> front) {
    if (front[0] != '$' || (front.size() > 1 && front[1] != ':')) {
        return true;
    }
    if (front.size() > longestLine) {
        // It goes on as it comes, so its end is never shown here; its front
        // tells already whether it opens or closes a report.
        ended(front);
        return true;
    }
    return false;
}

size_t WQ5AnswerRule::openFrameStart(const platform::Data& buffer) {
    namespace detail = wq5_answer_rule_detail;
    reportOpen_ = false;
    openFront_.reset();
    const std::span<const uint8_t> bytes(buffer.data(), buffer.size());
    size_t start = bytes.size();
    while (start > 0 && !detail::isLineEnd(bytes[start - 1])) {
        --start;
    }
    if (start < bytes.size() && bytes[start] == '$') {
        openFront_ = buffer.subdata(static_cast<int64_t>(start), static_cast<int64_t>(bytes.size() - start));
    }
    // The last tag line or end marker among the whole lines tells.
    size_t end = start;
    while (end > 0) {
        while (end > 0 && detail::isLineEnd(bytes[end - 1])) {
            --end;
        }
        size_t lineStart = end;
        while (lineStart > 0 && !detail::isLineEnd(bytes[lineStart - 1])) {
            --lineStart;
        }
        const auto line = bytes.subspan(lineStart, end - lineStart);
        if (isEndMarker(line)) {
            break;
        }
        if (isTagLine(line, line.size())) {
            reportOpen_ = true;
            break;
        }
        end = lineStart;
    }
    return start;
}

void WQ5AnswerRule::ended(std::span<const uint8_t> line) {
    if (isEndMarker(line)) {
        reportOpen_ = false;
    } else if (isTagLine(line, line.size())) {
        reportOpen_ = true;
    }
}

}  // namespace tovo
