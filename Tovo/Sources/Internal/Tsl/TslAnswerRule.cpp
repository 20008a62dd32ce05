/*
 * Cuts the reader's byte stream into replies and decides whether a reply belongs to the command
 * sent. frameLength() and cannotAnswer() both go through replyLength(), which keeps its progress
 * in searched_ and echo_ between calls, while answers() judges a complete frame from its bytes
 * alone. The progress is dropped once a reply is whole or the bytes no longer begin with it.
 */
#include "Tovo/Sources/Internal/Tsl/TslAnswerRule.hpp"

#include "Tovo/Sources/Internal/Tsl/TslProtocol.hpp"

#include <cstring>
#include <string_view>
#include <utility>

namespace tovo {

namespace tsl_answer_rule_detail {
namespace {

bool lineEnd(uint8_t byte) {
    return byte == '\r' || byte == '\n';
}

std::string_view text(std::span<const uint8_t> bytes, size_t from, size_t to) {
    return {reinterpret_cast<const char*>(bytes.data()) + from, to - from};
}

// Where the line that begins at `from` ends, after its LF.
std::optional<size_t> lineAfter(std::span<const uint8_t> bytes, size_t from) {
    // The bounds check keeps memchr from being called at or past the end. For "OK:\r\n" searched
    // from 0 the LF is at 4 and the result is 5.
    const void* found = from < bytes.size() ? std::memchr(bytes.data() + from, '\n', bytes.size() - from) : nullptr;
    if (!found) {
        return std::nullopt;
    }
    return static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes.data()) + 1;
}

// No value means the line is not a "CS" line; an empty value means it is one whose echo cannot be
// read.
std::optional<std::string_view> echoIn(std::string_view line) {
    const auto read = TslProtocol::readLine(line);
    return read && read->key == "CS" ? std::optional(read->value) : std::nullopt;
}

}  // namespace
}  // namespace tsl_answer_rule_detail

TslAnswerRule::TslAnswerRule(std::string command) : command_(std::move(command)) {}

std::optional<size_t> TslAnswerRule::frameLength(std::span<const uint8_t> bytes) {
    namespace detail = tsl_answer_rule_detail;
    if (bytes.empty()) {
        return std::nullopt;
    }
    // The reading path skips line ends that begin no reply.
    if (detail::lineEnd(bytes[0])) {
        size_t end = 1;
        while (end < bytes.size() && detail::lineEnd(bytes[end])) {
            ++end;
        }
        return end;
    }
    return replyLength(bytes);
}

std::optional<size_t> TslAnswerRule::replyLength(std::span<const uint8_t> bytes) {
    namespace detail = tsl_answer_rule_detail;
    size_t line = 0;
    // Comparing the bytes themselves, not just the length, notices when the caller has moved on to
    // another reply.
    if (!searched_.empty() && searched_.size() <= bytes.size() &&
        std::memcmp(searched_.data(), bytes.data(), searched_.size()) == 0) {
        line = searched_.size();
    } else {
        searched_ = platform::Data();
        echo_.reset();
    }
    // `searched` is the start of the first undecided line, so searched_ holds whole lines only and
    // a later search can resume right behind them.
    const auto open = [&](size_t searched) -> std::optional<size_t> {
        searched_.append(bytes.data() + searched_.size(), searched - searched_.size());
        return std::nullopt;
    };
    const auto whole = [&](size_t length) -> std::optional<size_t> {
        searched_ = platform::Data();
        echo_.reset();
        return length;
    };
    while (const auto end = detail::lineAfter(bytes, line)) {
        const auto read = detail::text(bytes, line, *end);
        if (TslProtocol::blankLine(read)) {
            return whole(*end);
        }
        if (TslProtocol::endsReply(read)) {
            // The empty line after the end line is the reply's own.
            if (*end == bytes.size() || (bytes[*end] == '\r' && *end + 1 == bytes.size())) {
                // Stops before the end line, not after it. Were that line noted as searched, the
                // next call would pass over it and miss the end of the reply.
                return open(line);
            }
            if (bytes[*end] == '\n') {
                return whole(*end + 1);
            }
            // For "OK:\r\n\r\n" the end line stops at 5 and the frame is 7 long; for "OK:\r\nCS"
            // it is 5. The index *end + 1 is in range because a CR as the last byte returned
            // above.
            return whole(bytes[*end] == '\r' && bytes[*end + 1] == '\n' ? *end + 2 : *end);
        }
        if (!echo_) {
            if (const auto echo = detail::echoIn(read)) {
                echo_ = std::string(*echo);
            }
        }
        line = *end;
    }
    return open(line);
}

bool TslAnswerRule::answers(const platform::Data& frame) {
    namespace detail = tsl_answer_rule_detail;
    const std::span<const uint8_t> bytes(frame.data(), frame.size());
    if (bytes.empty() || detail::lineEnd(bytes[0])) {
        return false;
    }
    size_t line = 0;
    while (line < bytes.size()) {
        const size_t end = detail::lineAfter(bytes, line).value_or(bytes.size());
        // An echo holding a colon reads as empty: it cannot be told from
        // this line's, so the reply is taken.
        if (const auto echo = detail::echoIn(detail::text(bytes, line, end))) {
            return echo->empty() || *echo == command_;
        }
        line = end;
    }
    return true;
}

bool TslAnswerRule::cannotAnswer(std::span<const uint8_t> front) {
    namespace detail = tsl_answer_rule_detail;
    if (front.empty()) {
        return false;
    }
    if (detail::lineEnd(front[0])) {
        return true;
    }
    // The whole lines of the front are searched by now, the first "CS" line
    // among them noted.
    if (replyLength(front)) {
        // Once the reply is whole its echo has been cleared, and the judgement is left to
        // answers().
        return false;
    }
    // With the command ".bl", a front of "CS: .iv\r\nEP" is ruled out before the rest arrives.
    // While the "CS" line lacks its LF there is no echo yet and nothing is ruled out.
    return echo_ && !echo_->empty() && *echo_ != command_;
}

}  // namespace tovo
