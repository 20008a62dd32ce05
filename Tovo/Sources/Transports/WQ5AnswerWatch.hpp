#pragma once

#include "Platform/Core/Data.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tovo {

class Transport;

// What arrives while a WQ5 reader's command waits for its answer line. The
// reader sends its tag reports (a "$:" line for each tag, closed by the end
// marker line "$:080000") as it reads, also while a command waits: a report
// is no answer, and the end marker, which reads like a good answer, never is
// one. Every line of a report goes on to the link's receive buffer as it
// comes, in its place, for the driver's reading path, and so does every
// line that is no "$:" line begun here (the rest of a line whose front the
// buffer holds, the texts of NDEF direct mode, line ends between lines); the
// command's answer is the first other "$:" line. A request that sees each
// delivery on its own hands them to take(). Thread-safe.
class WQ5AnswerWatch {
public:
    // How the link's receive buffer ends when the first delivery comes: the
    // bytes after its last line end, the front of a line whose rest comes
    // here, and whether a report whose end marker has not come is open.
    struct Before {
        platform::Data openLine;
        bool reportOpen = false;
    };
    using ReadBefore = std::function<Before()>;
    static Before before(const platform::Data& buffer);

    // A tag report line is a good line whose payload is "01" and the tag.
    // `payload` is the length, in characters, of the payload of the
    // command's good answer where the command knows it: a tag line with
    // another payload is a report line even where no report is open. Without
    // it, only a report that is open (its lines came before) is taken apart
    // from the answer. `readBefore` is asked once, at the first delivery.
    WQ5AnswerWatch(std::weak_ptr<Transport> link, std::optional<size_t> payload, ReadBefore readBefore);

    // Takes one delivery; true once the answer line has ended. What comes
    // after it, but for its own line ends, goes on to the reading path.
    bool take(const platform::Data& delivered);
    // The answer line with its line ends.
    platform::Data answer() const;
    // The "$:" line that was waiting here, neither answer nor report yet,
    // when the command ended without its answer.
    platform::Data unendedLine() const;

    // For a line without its line end.
    static bool isEndMarker(const platform::Data& line);
    // Told by the line's first ten bytes and its length.
    static bool isTagLine(const platform::Data& head, size_t length);

private:
    enum class Place {
        // In front of a line, or between its line ends.
        lineStart,
        // Inside a line whose bytes go on as they come.
        goingOn,
        // Inside a "$:" line begun here, which waits until it ends.
        waiting,
    };

    // Sorts the bytes from `at` on, up to the next decision; returns where
    // it stopped. mutex_ held.
    size_t sort(const platform::Data& delivered, size_t at, platform::Data& onward);
    // The line that went on ended: a report opens or closes with it.
    void endedOnward();
    // The waiting line ended: it answers or goes on.
    void endedWaiting(uint8_t lineEnd, platform::Data& onward);

    const std::weak_ptr<Transport> link_;
    const std::optional<size_t> payload_;
    ReadBefore readBefore_;
    mutable std::mutex mutex_;
    bool asked_ = false;
    Place place_ = Place::lineStart;
    bool reportOpen_ = false;
    // The line that goes on: its first bytes and its length.
    platform::Data head_;
    size_t length_ = 0;
    // The waiting line.
    platform::Data line_;
    bool done_ = false;
    // The answer's own line ends are still coming.
    bool answerEnding_ = false;
    platform::Data answer_;
};

}  // namespace tovo
