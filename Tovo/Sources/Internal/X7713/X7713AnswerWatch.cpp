/*
 * Sorts the deliveries that come in while a command waits: take() cuts them into frames, keeps the
 * first one that answers and forwards the others to the link. pending_ holds what is not sorted
 * yet, and passed_ tells how much of its front the link already has, so that no byte is forwarded
 * twice. One mutex guards this state for take() and the getters.
 */
#include "Tovo/Sources/Internal/X7713/X7713AnswerWatch.hpp"

#include "Tovo/Sources/Transports/Transport.hpp"

#include <algorithm>
#include <utility>

namespace tovo {

using platform::Data;

X7713AnswerWatch::X7713AnswerWatch(std::weak_ptr<Transport> link, uint8_t code, ReadBuffer readBuffer)
    : link_(std::move(link)), code_(code), readBuffer_(std::move(readBuffer)) {}

size_t X7713AnswerWatch::openFrameStart(const Data& buffer) {
    size_t at = 0;
    while (at < buffer.size()) {
        const auto found = FrameX7713::find(buffer, at, false, false);
        if (!found.frame) {
            return found.start;
        }
        at = found.end;
    }
    return buffer.size();
}

bool X7713AnswerWatch::take(const Data& delivered) {
    Data onward;
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        if (!asked_) {
            asked_ = true;
            // Locks the link's buffer, which never waits for this watch.
            if (readBuffer_) {
                const Data buffer = readBuffer_();
                const size_t start = openFrameStart(buffer);
                // All of this tail counts as passed on: it is kept only to find where the open
                // frame ends.
                pending_ = buffer.subdata(static_cast<int64_t>(start), static_cast<int64_t>(buffer.size() - start));
                passed_ = pending_.size();
            }
            readBuffer_ = nullptr;
        }
        if (done_) {
            onward = delivered;
        } else {
            pending_.append(delivered);
            const size_t size = pending_.size();
            // Passes on the bytes from `from` up to `to` that the buffer does
            // not hold yet.
            const auto pass = [&](size_t from, size_t to) {
                from = std::max(from, passed_);
                if (to > from) {
                    onward.append(pending_.data() + from, to - from);
                    passed_ = to;
                }
            };
            size_t at = 0;
            while (at < size) {
                auto found = FrameX7713::find(pending_, at, false, false);
                // Those the buffer holds are its reader's to drop.
                const size_t unframed = std::max(at, passed_);
                // With at 0, passed_ 2 and a frame starting at 5, only the 3 bytes from 2 on
                // count.
                dropped_ += found.start > unframed ? found.start - unframed : 0;
                if (!found.frame) {
                    at = found.start;
                    // A frame begun in the buffer, or one whose command code
                    // came and is another, goes on as it arrives.
                    if (at < size && (at < passed_ || (size - at > 2 && pending_[at + 2] != code_))) {
                        // The bytes stay in pending_ as well, since later deliveries need the
                        // frame's front to find its end.
                        pass(at, size);
                    }
                    break;
                }
                // A frame that starts below passed_ is partly with the link already, so its rest
                // follows there even if its code matches.
                if (found.start >= passed_ && found.frame->cmd == code_) {
                    answer_ = std::move(found.frame);
                    done_ = true;
                    onward.append(pending_.data() + found.end, size - found.end);
                    at = size;
                    break;
                }
                pass(found.start, found.end);
                at = found.end;
            }
            if (at > 0) {
                pending_ = pending_.subdata(static_cast<int64_t>(at), static_cast<int64_t>(size - at));
            }
            // Counted from the new front: passed_ 8 with 6 bytes cut leaves 2.
            passed_ = passed_ > at ? passed_ - at : 0;
        }
        done = done_;
    }
    // Runs after the mutex is released, so that didReceive() may call back into this watch without
    // a deadlock.
    if (auto link = link_.lock(); link && !onward.empty()) {
        link->didReceive(onward);
    }
    return done;
}

std::optional<FrameX7713> X7713AnswerWatch::answer() const {
    std::lock_guard lock(mutex_);
    return answer_;
}

size_t X7713AnswerWatch::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

size_t X7713AnswerWatch::waiting() const {
    std::lock_guard lock(mutex_);
    // The min keeps the unsigned subtraction from wrapping below zero.
    return done_ ? 0 : pending_.size() - std::min(passed_, pending_.size());
}

}  // namespace tovo
