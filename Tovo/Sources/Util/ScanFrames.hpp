#pragma once

#include "Platform/Core/Data.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovo {

struct ScanFrames {
    // What follows the last end byte that was consumed. It never holds the
    // end byte, so a later call on it plus new bytes may start its search
    // at rest.size().
    platform::Data rest;
    std::vector<platform::Data> frames;
    // The lengths of the runs of dropped bytes that a frame ended, in order.
    std::vector<size_t> droppedRuns;
};

// Cuts received bytes into frames that end with `endByte`. With a start byte,
// a frame begins at its first start byte (none: the frame is dropped). Each
// frame is trimmed of the end byte, the start byte and the `trim` bytes at
// both ends; frames that trim to nothing are left out. The first
// `searchedBytes` bytes are known to hold no end byte (an earlier call's
// rest), so the search starts after them; a buffer without an end byte comes
// back as the rest without being copied. The lines that quote the whole
// input and output go through `quoteLine` (the link's, which leaves them
// out once it no longer quotes its arrivals, and charges them to its run);
// without it they are logged. Each frame cut gets its line.
//
// The bytes in front of a frame's start byte, and those of a frame that
// ends without one, are dropped; where they are more than trimmed bytes
// (the line ends between frames), they join the run that `droppedRun`
// holds, which the next frame ends into `droppedRuns`. A run that no frame
// ended yet stays in `droppedRun` for the next call, so that it is told
// once however many arrivals it took.
using QuoteLine = std::function<void(const std::function<std::string()>& line)>;
ScanFrames getScans(platform::Data data, std::optional<uint8_t> startByte, uint8_t endByte,
                    const std::optional<std::vector<uint8_t>>& trim, size_t searchedBytes = 0,
                    const QuoteLine& quoteLine = nullptr, size_t* droppedRun = nullptr);

}  // namespace tovo
