/*
 * Splits incoming bytes into frames by a rule, takes out the one frame that answers a command and
 * lets all other bytes through in their order. An AnswerTaker starts from what the reading path
 * has buffered, gets each arrival through take() and is closed with end() when the attempt is
 * over. Between calls it keeps the unfinished frame and the count of its bytes already passed on,
 * so that no byte is delivered twice.
 */
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"

#include <algorithm>

namespace tovo {

using platform::Data;

namespace {

std::span<const uint8_t> from(const Data& bytes, size_t at) {
    return {bytes.data() + at, bytes.size() - at};
}

void appendRange(Data& to, const Data& bytes, size_t begin, size_t end) {
    if (end > begin) {
        to.append(bytes.data() + begin, end - begin);
    }
}

}  // namespace

size_t AnswerRule::openFrameStart(const Data& buffer) {
    size_t at = 0;
    while (at < buffer.size()) {
        const auto length = frameLength(from(buffer, at));
        if (!length) {
            return at;
        }
        // The clamp keeps the walk moving and inside the buffer whatever the rule returns: with 5
        // bytes left, a length of 0 counts as 1 and a length of 9 as 5.
        at += std::clamp<size_t>(*length, 1, buffer.size() - at);
    }
    return buffer.size();
}

AnswerTaker::AnswerTaker(AnswerRule& rule, const Data& buffer) : rule_(rule) {
    if (rule_.continuesOpenFrame()) {
        const size_t start = std::min(rule_.openFrameStart(buffer), buffer.size());
        pending_ = buffer.subdata(static_cast<int64_t>(start), static_cast<int64_t>(buffer.size() - start));
        passed_ = pending_.size();
    }
}

bool AnswerTaker::take(const Data& arrival, Data& onward) {
    if (answered_) {
        onward.append(arrival);
        return true;
    }
    pending_.append(arrival);
    size_t at = 0;
    while (at < pending_.size()) {
        const auto length = rule_.frameLength(from(pending_, at));
        if (!length) {
            break;
        }
        const size_t end = at + std::clamp<size_t>(*length, 1, pending_.size() - at);
        // Example: with 3 bytes passed on and a frame that turns out 8 long, bytes 3 to 7 are
        // appended and answers() is not asked.
        if (at < passed_) {
            // Its front went on as it came: the rest follows it.
            appendRange(onward, pending_, passed_, end);
        } else {
            Data frame = pending_.subdata(static_cast<int64_t>(at), static_cast<int64_t>(end - at));
            if (rule_.answers(frame)) {
                answer_ = std::move(frame);
                answered_ = true;
                appendRange(onward, pending_, end, pending_.size());
                pending_ = Data();
                passed_ = 0;
                return true;
            }
            onward.append(frame);
        }
        at = end;
    }
    // The cut moves the front of pending_, so the count moves with it: 3 passed and 8 cut leave 0.
    passed_ = passed_ > at ? passed_ - at : 0;
    if (at > 0) {
        pending_ = pending_.subdata(static_cast<int64_t>(at), static_cast<int64_t>(pending_.size() - at));
    }
    // A frame that began on the reading path, or whose front already tells
    // that it answers nothing, goes on as it comes; so does one past the
    // receive cap, which the reading path bounds on its own.
    if (pending_.size() > passed_ &&
        (passed_ > 0 || pending_.size() > ReceiveBufferBound::defaultLimit || rule_.cannotAnswer(from(pending_, 0)))) {
        appendRange(onward, pending_, passed_, pending_.size());
        passed_ = pending_.size();
    }
    return false;
}

void AnswerTaker::end(Data& onward) {
    if (!answered_) {
        appendRange(onward, pending_, passed_, pending_.size());
    }
    pending_ = Data();
    passed_ = 0;
}

}  // namespace tovo
