#pragma once

#include "Platform/Core/Data.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tovo {

struct ScanFrames {
    // What follows the last end byte that was consumed. It never holds the
    // end byte, so a later call on it plus new bytes may start its search
    // at rest.size().
    platform::Data rest;
    std::vector<platform::Data> frames;
};

// Cuts received bytes into frames that end with `endByte`. With a start byte,
// a frame begins at its first start byte (none: the frame is dropped). Each
// frame is trimmed of the end byte, the start byte and the `trim` bytes at
// both ends; frames that trim to nothing are left out. The first
// `searchedBytes` bytes are known to hold no end byte (an earlier call's
// rest), so the search starts after them; a buffer without an end byte comes
// back as the rest without being copied. Unquoted (the link no longer
// quotes its arrivals), the lines that quote the whole input and output are
// left out; each frame cut still gets its line.
ScanFrames getScans(platform::Data data, std::optional<uint8_t> startByte, uint8_t endByte,
                    const std::optional<std::vector<uint8_t>>& trim, size_t searchedBytes = 0, bool quoted = true);

}  // namespace tovo
