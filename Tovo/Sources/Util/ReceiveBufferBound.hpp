#pragma once

#include "Platform/Core/Data.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace tovo {

// The cap on a buffer that a device fills, so that a peer that never ends a
// frame cannot exhaust memory. Past the cap the oldest bytes go, and the
// parser of the buffer resynchronises on what is left as it does after any
// stray bytes. The first overflow of a run is logged; a run ends when the
// buffer is found within the cap again.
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
    // cut() and its line written at once.
    void apply(platform::Data& buffer);

private:
    std::string what_;
    size_t limit_;
    bool overflowing_ = false;
};

}  // namespace tovo
