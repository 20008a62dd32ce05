#pragma once

#include "Platform/Core/Data.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace tovo {

// The cap on a buffer that a device fills, so that a peer that never ends a
// frame cannot exhaust memory.
//
// Where frames are plain text ended by an end byte, a run that passes the cap
// can no longer be read as a frame: its newest bytes glued to the next
// reading would be posted as one. Such a run is dropped whole (dropRun(), or
// cutUntilEnd() with drop() and end() up to its end byte), and one line gives
// its length.
//
// Where frames carry their own check (a length, a checksum), cut() keeps the
// newest bytes instead and the parser resynchronises on them as it does
// after any stray bytes; the first overflow of a run is logged at once, the
// bytes its later cuts drop with one line as the run ends: when the buffer is
// found within the cap again, or at endCuts().
class ReceiveBufferBound {
public:
    static constexpr size_t defaultLimit = 1024 * 1024;
    explicit ReceiveBufferBound(std::string what, size_t limit = defaultLimit);

    size_t limit() const { return limit_; }

    // Cuts `buffer` back to the cap and returns the line that reports the
    // first overflow of a run; callers holding a lock write it once they let
    // go of it. The first `complete` bytes are whole frames still to be read:
    // they stay, and only the bytes after them are held to the cap.
    [[nodiscard]] std::optional<std::string> cut(platform::Data& buffer, size_t complete = 0);
    // Ends a run of cuts (the buffer went, the link ends) and returns the
    // line that counts what its later cuts dropped, if they dropped any.
    [[nodiscard]] std::optional<std::string> endCuts();
    // cut() and its line written at once.
    void apply(platform::Data& buffer);

    // Drops the run after the first `complete` bytes of `buffer` whole when
    // it is longer than the cap, and returns the line that gives its length.
    // For callers that cannot tell where the run ends: the bytes after the
    // drop start a new run.
    [[nodiscard]] std::optional<std::string> dropRun(platform::Data& buffer, size_t complete = 0);
    // For callers that know the end byte: a run over the cap is dropped as
    // by dropRun(), and so is every byte after it up to and including the
    // next end byte, which the caller counts with drop() instead of keeping
    // it. end() closes the run and gives its one line. Returns whether
    // dropping began.
    bool cutUntilEnd(platform::Data& buffer, size_t complete = 0);
    bool dropping() const { return dropping_; }
    void drop(size_t count) { dropped_ += count; }
    [[nodiscard]] std::string end();

private:
    std::string what_;
    size_t limit_;
    bool overflowing_ = false;
    size_t cutLater_ = 0;
    bool dropping_ = false;
    size_t dropped_ = 0;
};

}  // namespace tovo
