/*
 * Holds the unfinished tail of a receive buffer to limit_ bytes in two ways, leaving the complete
 * bytes at the front in place. cut() keeps the tail's newest bytes and tracks the run in
 * overflowing_ and cutLater_ until endCuts(); cutUntilEnd() drops the tail whole and tracks it in
 * dropping_ and dropped_ until end(). The report lines go back to the caller, except in apply(),
 * which logs its own.
 */
#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"

#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <utility>

namespace tovo {

ReceiveBufferBound::ReceiveBufferBound(std::string what, size_t limit) : what_(std::move(what)), limit_(limit) {}

std::optional<std::string> ReceiveBufferBound::cut(platform::Data& buffer, size_t complete) {
    // Clamped so that the unsigned subtractions below cannot wrap.
    complete = std::min(complete, buffer.size());
    if (buffer.size() - complete <= limit_) {
        return endCuts();
    }
    // With limit_ 4, 10 bytes and complete 2, the tail of 8 loses 4: bytes 0 to 1 and 6 to 9 stay.
    const size_t dropped = buffer.size() - complete - limit_;
    platform::Data kept(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(complete));
    kept.append(buffer.data() + buffer.size() - limit_, limit_);
    buffer = std::move(kept);
    // One line as a run begins and one as it ends, however many arrivals it
    // takes: a line per cut would let a peer fill the log.
    if (std::exchange(overflowing_, true)) {
        // Kept for endCuts(): cuts of 4, 3 and 5 bytes report 4 at once and 8 at the end.
        cutLater_ += dropped;
        return std::nullopt;
    }
    return "[tovo] " + what_ + " over " + std::to_string(limit_) + " bytes without end byte, dropped " +
           std::to_string(dropped) + " oldest bytes";
}

std::optional<std::string> ReceiveBufferBound::endCuts() {
    overflowing_ = false;
    const size_t later = std::exchange(cutLater_, 0);
    if (later == 0) {
        return std::nullopt;
    }
    return "[tovo] " + what_ + " over " + std::to_string(limit_) + " bytes without end byte, dropped " +
           std::to_string(later) + " more oldest bytes in the same run";
}

void ReceiveBufferBound::apply(platform::Data& buffer) {
    if (auto line = cut(buffer)) {
        log(*line);
    }
}

bool ReceiveBufferBound::cutUntilEnd(platform::Data& buffer, size_t complete) {
    complete = std::min(complete, buffer.size());
    if (buffer.size() - complete <= limit_) {
        return false;
    }
    dropped_ += buffer.size() - complete;
    dropping_ = true;
    buffer = platform::Data(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(complete));
    return true;
}

std::string ReceiveBufferBound::end() {
    // Both fields are reset, so the next run counts from zero.
    const size_t dropped = std::exchange(dropped_, 0);
    dropping_ = false;
    return "[tovo] " + what_ + " over " + std::to_string(limit_) + " bytes without end byte, dropped the run of " +
           std::to_string(dropped) + " bytes whole";
}

std::optional<std::string> ReceiveBufferBound::dropRun(platform::Data& buffer, size_t complete) {
    if (!cutUntilEnd(buffer, complete)) {
        return std::nullopt;
    }
    return end();
}

}  // namespace tovo
