/*
 * Splits the bytes of a stored-reading download into two streams: the list's ACKs and records,
 * collected in answer_, and live readings, passed on to the link. take() calls sort() under the
 * mutex until the delivery is used up or the list is done. sort() settles one decision per call
 * and feeds takeListBytes() and takeListAck(), which move the list's state flags forward. A list
 * with records finishes inside take(), an empty one only through settle().
 */
#include "Tovo/Sources/Internal/Pexor/PexorStoredListWatch.hpp"

#include "Tovo/Sources/Transports/Transport.hpp"

#include <utility>

namespace tovo {

namespace pexor_stored_list_watch_detail {
namespace {

constexpr uint8_t stx = 0x02;
constexpr uint8_t etx = 0x03;
constexpr uint8_t ack = 0x06;
constexpr uint8_t cr = 0x0D;

}  // namespace
}  // namespace pexor_stored_list_watch_detail

using platform::Data;

PexorStoredListWatch::PexorStoredListWatch(std::weak_ptr<Transport> link, ReadingOpen readingOpen)
    : link_(std::move(link)), readingOpen_(std::move(readingOpen)) {}

bool PexorStoredListWatch::take(const Data& delivered) {
    Data onward;
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        if (!asked_) {
            asked_ = true;
            // Locks the link's buffer, which never waits for this watch.
            inReading_ = readingOpen_ && readingOpen_();
            // Clearing the callback releases whatever it captured.
            readingOpen_ = nullptr;
        }
        size_t at = 0;
        while (at < delivered.size() && !done_) {
            at = sort(delivered, at, onward);
        }
        // Once done_ is set the loop stops early, and the rest of this delivery, like all of each
        // later one, belongs to the reading path. Otherwise at equals the size and nothing is
        // appended.
        onward.append(delivered.data() + at, delivered.size() - at);
        done = done_;
    }
    // The mutex is released here, so the link may call back into this watch without a deadlock.
    if (auto link = link_.lock(); link && !onward.empty()) {
        link->didReceive(onward);
    }
    return done;
}

Data PexorStoredListWatch::answer() const {
    std::lock_guard lock(mutex_);
    return answer_;
}

bool PexorStoredListWatch::settle() {
    std::lock_guard lock(mutex_);
    // An STX still in undecided_ could turn out to be the start of a record, so the list is not
    // taken as empty while one is held.
    if (emptyListClosed_ && !inReading_ && undecided_.empty()) {
        done_ = true;
    }
    return done_;
}

size_t PexorStoredListWatch::strayBytes() const {
    std::lock_guard lock(mutex_);
    return strayBytes_;
}

size_t PexorStoredListWatch::heldBytes() const {
    std::lock_guard lock(mutex_);
    return answer_.size() + undecided_.size();
}

void PexorStoredListWatch::takeListBytes(const uint8_t* bytes, size_t count) {
    namespace detail = pexor_stored_list_watch_detail;
    if (count == 0) {
        return;
    }
    if (!listOpened_) {
        strayBytes_ += count;
        return;
    }
    if (emptyListClosed_) {
        // A record after two ACKs: the first was an earlier answer, and the
        // list opened with the second.
        emptyListClosed_ = false;
        ++strayBytes_;
        // For ACK ACK 1 2 CR, answer_ goes back from two ACKs to one before the record is added,
        // and one byte counts as stray.
        answer_ = Data{detail::ack};
    }
    answer_.append(bytes, count);
    listHasRecords_ = true;
}

void PexorStoredListWatch::takeListAck() {
    namespace detail = pexor_stored_list_watch_detail;
    if (!listOpened_) {
        listOpened_ = true;
        answer_ = Data{detail::ack};
        return;
    }
    if (listHasRecords_) {
        answer_.append(detail::ack);
        done_ = true;
        return;
    }
    if (emptyListClosed_) {
        // Of three ACKs without a record, the first was an earlier answer.
        ++strayBytes_;
        return;
    }
    answer_.append(detail::ack);
    emptyListClosed_ = true;
}

size_t PexorStoredListWatch::sort(const Data& delivered, size_t at, Data& onward) {
    namespace detail = pexor_stored_list_watch_detail;
    const uint8_t* bytes = delivered.data();
    const size_t size = delivered.size();
    const auto next = [&](auto isMark) {
        size_t index = at;
        while (index < size && !isMark(bytes[index])) {
            ++index;
        }
        return index;
    };
    if (inReading_) {
        const size_t end = next([](uint8_t byte) { return byte == detail::etx; });
        const size_t stop = end < size ? end + 1 : size;
        onward.append(bytes + at, stop - at);
        inReading_ = end == size;
        return stop;
    }
    // The first mark after the STX decides: STX 4 2 ETX goes onward, STX 4 2 CR goes to the list.
    if (!undecided_.empty()) {
        const size_t mark =
            next([](uint8_t byte) { return byte == detail::etx || byte == detail::cr || byte == detail::ack; });
        undecided_.append(bytes + at, mark - at);
        if (mark == size) {
            return size;
        }
        if (bytes[mark] == detail::ack) {
            // The list's own ACK: what came before it was list.
            const Data list = std::exchange(undecided_, Data());
            takeListBytes(list.data(), list.size());
            // The ACK is left unconsumed, so at may not advance here. As undecided_ is now empty,
            // the next call handles the ACK as a list mark and the loop still ends.
            return mark;
        }
        undecided_.append(bytes[mark]);
        const Data taken = std::exchange(undecided_, Data());
        if (bytes[mark] == detail::etx) {
            onward.append(taken);
        } else {
            takeListBytes(taken.data(), taken.size());
        }
        return mark + 1;
    }
    const size_t mark = next([](uint8_t byte) { return byte == detail::stx || byte == detail::ack; });
    takeListBytes(bytes + at, mark - at);
    if (mark == size) {
        return size;
    }
    if (bytes[mark] == detail::stx) {
        undecided_.append(detail::stx);
        return mark + 1;
    }
    takeListAck();
    return mark + 1;
}

}  // namespace tovo
