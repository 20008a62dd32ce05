#pragma once

#include "Platform/Core/Data.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace tovo {

class Transport;

// What arrives while a T71's stored readings are downloaded: an ACK, one
// CR-ended record per reading, an ACK. Done with the closing ACK, the first
// ACK after a record. The scanner sends a live reading, framed by STX and
// ETX, whenever it reads, also during the download: every reading goes on to
// the link's receive buffer as it comes, in its place, for the driver's
// reading path. Bytes in front of the opening ACK are no list: they are
// counted and dropped. Two ACKs with nothing between are the empty list, or
// an earlier command's late ACK and the opening one: while no record has
// come, each further ACK, or a record, tells the earlier ACK apart as stray,
// and the empty list is only whole once settle() takes it. A record's
// barcode may begin with STX too, so an STX begins a reading only where its
// ETX comes before any CR or ACK.
//
// The list has no upper size and its end may be known only once the scanner
// stays quiet, so the request hands each delivery here (its check) instead
// of taking one answer frame by a rule. Thread-safe.
class PexorStoredListWatch {
public:
    // Whether the link's reading path holds the start of a reading that has
    // not ended yet, so that the first bytes belong to it. Asked once, at
    // the first delivery: until then every byte goes to the reading path.
    using ReadingOpen = std::function<bool()>;

    PexorStoredListWatch(std::weak_ptr<Transport> link, ReadingOpen readingOpen);

    // Takes one delivery; true once the list is complete. What comes after
    // it goes on to the reading path.
    bool take(const platform::Data& delivered);
    platform::Data answer() const;
    // Takes an empty list (two ACKs with nothing after them) as whole, for a
    // scanner that stayed quiet after it; false for any other state of the
    // list.
    bool settle();
    // The bytes dropped in front of the list's opening ACK.
    size_t strayBytes() const;
    // The bytes held so far: the list's, and an STX with what followed it
    // while it may still begin a reading. A download that fails drops them.
    size_t heldBytes() const;

private:
    // Sorts the bytes from `at` on, up to the next byte that needs a
    // decision; returns where it stopped. mutex_ held.
    size_t sort(const platform::Data& delivered, size_t at, platform::Data& onward);
    // Bytes of the list that are neither a reading nor an ACK. mutex_ held.
    void takeListBytes(const uint8_t* bytes, size_t count);
    // An ACK of the list. mutex_ held.
    void takeListAck();

    const std::weak_ptr<Transport> link_;
    ReadingOpen readingOpen_;
    mutable std::mutex mutex_;
    bool asked_ = false;
    // Inside a reading: its bytes go on up to and including its ETX.
    bool inReading_ = false;
    // An STX and what followed it while it may still begin a reading.
    platform::Data undecided_;
    bool listOpened_ = false;
    // A record came after the opening ACK.
    bool listHasRecords_ = false;
    // Two ACKs, nothing between: the empty list, if nothing follows.
    bool emptyListClosed_ = false;
    size_t strayBytes_ = 0;
    bool done_ = false;
    platform::Data answer_;
};

}  // namespace tovo
