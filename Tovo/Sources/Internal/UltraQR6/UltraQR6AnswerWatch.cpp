/*
 * Picks the command's answer out of the deliveries and hands the other bytes on to the link in
 * their order. take() runs sort() over a delivery step by step; `place_` and `line_` carry an
 * unfinished line over to the next delivery, so lines may be split anywhere. Once `done_` is set
 * it stays set, and later deliveries pass through unsorted. The mutex guards this state, so take()
 * and the getters may run on different threads.
 */
#include "Tovo/Sources/Internal/UltraQR6/UltraQR6AnswerWatch.hpp"

#include "Tovo/Sources/Internal/UltraQR6/UltraQR6Line.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tovo {

namespace ultra_qr6_answer_watch_detail {
namespace {

using platform::Data;

constexpr uint8_t cr = 0x0D;
constexpr uint8_t lf = 0x0A;
// A waiting line this long is far past what a two-digit length field counts:
// no answer, whatever follows.
constexpr size_t longestLine = 4096;

bool holdsAt(const Data& bytes, size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() && std::equal(text.begin(), text.end(), bytes.begin() + at);
}

// Gives the size of `bytes` when no line end is found, which tells sort() that the line continues
// in the next delivery.
size_t next(const Data& bytes, size_t at, bool crEnds) {
    const auto end = std::find_if(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(),
                                  [crEnds](uint8_t byte) { return byte == lf || (crEnds && byte == cr); });
    return static_cast<size_t>(end - bytes.begin());
}

}  // namespace
}  // namespace ultra_qr6_answer_watch_detail

using platform::Data;

UltraQR6AnswerWatch::UltraQR6AnswerWatch(std::weak_ptr<Transport> link) : link_(std::move(link)) {}

bool UltraQR6AnswerWatch::isBatchLine(const Data& line) {
    using ultra_qr6_answer_watch_detail::holdsAt;
    // "$:" LL, two digits, the code "22", then the tag.
    return holdsAt(line, 0, "$:080000") || (holdsAt(line, 0, "$:") && holdsAt(line, 6, "22"));
}

bool UltraQR6AnswerWatch::take(const Data& delivered) {
    Data onward;
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        size_t at = 0;
        while (at < delivered.size() && !done_) {
            at = sort(delivered, at, onward);
        }
        // What follows the answer goes on unsorted; without an answer nothing is left here.
        onward.append(delivered.data() + at, delivered.size() - at);
        done = done_;
    }
    // The mutex is free again by now, so didReceive() may lead back into this object without a
    // deadlock.
    if (auto link = link_.lock(); link && !onward.empty()) {
        link->didReceive(onward);
    }
    return done;
}

Data UltraQR6AnswerWatch::answer() const {
    std::lock_guard lock(mutex_);
    return answer_;
}

Data UltraQR6AnswerWatch::unendedLine() const {
    std::lock_guard lock(mutex_);
    // These bytes were held back from the link, so the caller can get them only from here.
    return done_ ? Data() : line_;
}

size_t UltraQR6AnswerWatch::sort(const Data& delivered, size_t at, Data& onward) {
    namespace detail = ultra_qr6_answer_watch_detail;
    switch (place_) {
    case Place::lineStart:
        if (delivered[at] == '$') {
            place_ = Place::waiting;
            line_ = Data{delivered[at]};
            return at + 1;
        }
        place_ = Place::goingOn;
        // Nothing is taken yet: take() calls again, and goingOn handles this same byte, even when
        // it is a line end.
        return at;
    case Place::goingOn: {
        // A CR ends the line too. In a CR LF the CR closes it, and the LF then passes through as a
        // short run of its own.
        const size_t end = detail::next(delivered, at, true);
        const size_t taken = std::min(end + 1, delivered.size());
        onward.append(delivered.data() + at, taken - at);
        if (end < delivered.size()) {
            place_ = Place::lineStart;
        }
        return taken;
    }
    case Place::waiting: {
        // The line's CR LF ends it: its CR stays in it until the LF comes.
        const size_t end = detail::next(delivered, at, false);
        line_.append(delivered.data() + at, end - at);
        // A lone "$" decides nothing, as its ":" may come with the next delivery.
        if ((line_.size() > 1 && line_[1] != ':') || line_.size() > detail::longestLine) {
            // No "$:" line, or none that answers: it goes on as it comes.
            place_ = Place::goingOn;
            onward.append(std::exchange(line_, Data()));
            // The LF at `end` is left for goingOn, which needs it to find the next line start.
            return end;
        }
        if (end == delivered.size()) {
            return end;
        }
        line_.append(delivered[end]);
        bool answers = false;
        if (!isBatchLine(line_)) {
            // A line short of its length field is no answer either.
            const auto parsed = UltraQR6Line::parse(line_);
            answers = parsed || !TovoError::is(parsed.error(), TovoErrorCode::deviceIncompleteData);
        }
        // "$:080100\r\n" is an answer without payload. "$:0C0100AB\r\n" has 12 bytes where its
        // length field asks for 14, so it goes on to the link.
        if (answers) {
            answer_ = std::exchange(line_, Data());
            done_ = true;
        } else {
            onward.append(std::exchange(line_, Data()));
            place_ = Place::lineStart;
        }
        return end + 1;
    }
    }
    return delivered.size();
}

}  // namespace tovo
