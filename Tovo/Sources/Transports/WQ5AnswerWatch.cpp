/*
 * Separates the bytes that arrive during a WQ5 command into its answer line and everything else,
 * wherever the deliveries cut the lines. The first take() seeds the state from what the link had
 * buffered; after that sort() steps through the bytes according to place_, and endedOnward() and
 * endedWaiting() judge each line as it ends. Bytes that are no answer collect in `onward` and go
 * to the link in their order of arrival. reportOpen_ is carried from line to line, because the
 * same tag line can be a report or an answer depending on what came before it.
 */
#include "Tovo/Sources/Transports/WQ5AnswerWatch.hpp"

#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"

#include <algorithm>
#include <utility>

namespace tovo {

namespace wq5_answer_watch_detail {
namespace {

using platform::Data;

constexpr uint8_t cr = 0x0D;
constexpr uint8_t lf = 0x0A;
// What a line's classing reads of it: "$:", the length, two digits, the
// result code and the first two payload digits.
constexpr size_t headLength = 10;
// A waiting line this long is far past what a two-digit length field counts:
// no answer, whatever follows.
constexpr size_t longestLine = 4096;

bool isLineEnd(uint8_t byte) {
    return byte == cr || byte == lf;
}

// Gives bytes.size() when no line end follows, which sort() reads as a line that continues in a
// later delivery.
size_t nextLineEnd(const Data& bytes, size_t at) {
    const auto end = std::find_if(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), isLineEnd);
    return static_cast<size_t>(end - bytes.begin());
}

bool holdsAt(const Data& bytes, size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() && std::equal(text.begin(), text.end(), bytes.begin() + at);
}

}  // namespace
}  // namespace wq5_answer_watch_detail

using platform::Data;

WQ5AnswerWatch::WQ5AnswerWatch(std::weak_ptr<Transport> link, std::optional<size_t> payload, ReadBefore readBefore)
    : link_(std::move(link)), payload_(payload), readBefore_(std::move(readBefore)) {}

// A prefix test, so it works on a ten-byte head as well as on a line that still has its line end.
bool WQ5AnswerWatch::isEndMarker(const Data& line) {
    return wq5_answer_watch_detail::holdsAt(line, 0, "$:080000");
}

bool WQ5AnswerWatch::isTagLine(const Data& head, size_t length) {
    namespace detail = wq5_answer_watch_detail;
    // "$:" LL xx "00" "01" and the tag.
    return length > detail::headLength && detail::holdsAt(head, 0, "$:") && detail::holdsAt(head, 6, "0001");
}

WQ5AnswerWatch::Before WQ5AnswerWatch::before(const Data& buffer) {
    namespace detail = wq5_answer_watch_detail;
    Before before;
    // A buffer that ends in "\r\n$:12" leaves `open` at the "$" and "$:12" as the open line; one
    // that ends in a line end leaves the open line empty.
    size_t open = buffer.size();
    while (open > 0 && !detail::isLineEnd(buffer[open - 1])) {
        --open;
    }
    before.openLine = buffer.subdata(static_cast<int64_t>(open), static_cast<int64_t>(buffer.size() - open));
    // The last report line or end marker among the whole lines tells.
    size_t stop = open;
    // Lines of neither kind are stepped over towards the front; if the search runs out, no report
    // counts as open.
    while (const auto start = buffer.range("$:", Data::backwards, Data::Range{0, stop})) {
        const size_t end = std::min(stop, detail::nextLineEnd(buffer, start->lowerBound));
        const auto line = buffer.subdataIn(static_cast<int64_t>(start->lowerBound), static_cast<int64_t>(end));
        if (isEndMarker(line)) {
            break;
        }
        if (isTagLine(line, line.size())) {
            before.reportOpen = true;
            break;
        }
        stop = start->lowerBound;
    }
    return before;
}

bool WQ5AnswerWatch::take(const Data& delivered) {
    Data onward;
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        if (!asked_) {
            asked_ = true;
            // Reads the link's buffer, whose lock never waits for this watch.
            auto before = readBefore_ ? readBefore_() : Before{};
            readBefore_ = nullptr;
            reportOpen_ = before.reportOpen;
            // The delivery continues a line whose front is already in the buffer, so even a
            // leading "$" begins no new line here. The head and length carry over so that the
            // whole line can be classed when it ends.
            if (!before.openLine.empty()) {
                place_ = Place::goingOn;
                head_ = before.openLine.subdata(0, wq5_answer_watch_detail::headLength);
                length_ = before.openLine.size();
            }
        }
        size_t at = 0;
        // sort() may return `at` unmoved, but only after changing place_, so the next pass
        // advances.
        while (at < delivered.size() && !done_) {
            at = sort(delivered, at, onward);
        }
        // The answer's line ends stay with it.
        while (answerEnding_ && at < delivered.size()) {
            // The flag outlives the call: when a delivery stops after the CR, an LF that opens the
            // next one still joins the answer.
            answerEnding_ = wq5_answer_watch_detail::isLineEnd(delivered[at]);
            if (answerEnding_) {
                answer_.append(delivered[at++]);
            }
        }
        onward.append(delivered.data() + at, delivered.size() - at);
        done = done_;
    }
    // Runs after mutex_ is released, so the link and its device never work under this watch's
    // lock. If the link is gone, the bytes are dropped.
    if (auto link = link_.lock(); link && !onward.empty()) {
        link->didReceive(onward);
    }
    return done;
}

Data WQ5AnswerWatch::answer() const {
    std::lock_guard lock(mutex_);
    return answer_;
}

// A partial "$:" line is held back from the link, so whoever ends the command unanswered must
// fetch it here.
Data WQ5AnswerWatch::unendedLine() const {
    std::lock_guard lock(mutex_);
    return done_ ? Data() : line_;
}

size_t WQ5AnswerWatch::sort(const Data& delivered, size_t at, Data& onward) {
    namespace detail = wq5_answer_watch_detail;
    const size_t size = delivered.size();
    switch (place_) {
    case Place::lineStart: {
        const uint8_t byte = delivered[at];
        if (detail::isLineEnd(byte)) {
            onward.append(byte);
            return at + 1;
        }
        if (byte == '$') {
            place_ = Place::waiting;
            line_ = Data{byte};
            return at + 1;
        }
        // The byte is left unread, so that goingOn counts it in head_ and length_.
        place_ = Place::goingOn;
        head_ = Data();
        length_ = 0;
        return at;
    }
    case Place::goingOn: {
        const size_t end = detail::nextLineEnd(delivered, at);
        // With 4 bytes in head_ and 20 more arriving, only 6 are added, while length_ grows by all
        // 20.
        if (head_.size() < detail::headLength) {
            head_.append(delivered.data() + at, std::min(end - at, detail::headLength - head_.size()));
        }
        length_ += end - at;
        onward.append(delivered.data() + at, end - at);
        if (end == size) {
            return size;
        }
        onward.append(delivered[end]);
        endedOnward();
        return end + 1;
    }
    case Place::waiting: {
        const size_t end = detail::nextLineEnd(delivered, at);
        line_.append(delivered.data() + at, end - at);
        // A lone "$" keeps waiting, since its ":" may come with the next delivery; "$A" is
        // released at once.
        if ((line_.size() > 1 && line_[1] != ':') || line_.size() > detail::longestLine) {
            // No "$:" line, or none that answers: it goes on as it comes.
            place_ = Place::goingOn;
            head_ = line_.subdata(0, detail::headLength);
            length_ = line_.size();
            onward.append(std::exchange(line_, Data()));
            return end;
        }
        if (end == size) {
            return size;
        }
        endedWaiting(delivered[end], onward);
        return end + 1;
    }
    }
    return size;
}

// A line of neither kind leaves reportOpen_ alone, so other text amid a report does not close it.
void WQ5AnswerWatch::endedOnward() {
    if (isEndMarker(head_)) {
        reportOpen_ = false;
    } else if (isTagLine(head_, length_)) {
        reportOpen_ = true;
    }
    place_ = Place::lineStart;
}

// With payload_ at 10, a good answer has 18 characters: a tag line of 26 is a report even when
// none is open, and one of 18 can answer only when none is.
void WQ5AnswerWatch::endedWaiting(uint8_t lineEnd, Data& onward) {
    // "$:", the length, two digits and the result code come before the
    // payload.
    const bool reportLine =
        isTagLine(line_, line_.size()) && (reportOpen_ || (payload_ && line_.size() != 8 + *payload_));
    line_.append(lineEnd);
    if (!isEndMarker(line_) && !reportLine && !isIncompleteWQ5response(parsedWQ5response(line_))) {
        answer_ = std::exchange(line_, Data());
        done_ = true;
        answerEnding_ = true;
        return;
    }
    // A line short of its length field is no answer either.
    head_ = line_.subdata(0, wq5_answer_watch_detail::headLength);
    // Takes off the line end appended above, as length_ counts the line without it.
    length_ = line_.size() - 1;
    onward.append(std::exchange(line_, Data()));
    endedOnward();
}

}  // namespace tovo
