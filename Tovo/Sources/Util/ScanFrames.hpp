#pragma once

#include "Platform/Core/Data.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tovo {

struct ScanFrames {
    // What follows the last end byte that was consumed.
    platform::Data rest;
    std::vector<platform::Data> frames;
};

// Cuts received bytes into frames that end with `endByte`. With a start byte,
// a frame begins at its first start byte (none: the frame is dropped). Each
// frame is trimmed of the end byte, the start byte and the `trim` bytes at
// both ends; frames that trim to nothing are left out.
ScanFrames getScans(const platform::Data& data, std::optional<uint8_t> startByte, uint8_t endByte,
                    const std::optional<std::vector<uint8_t>>& trim);

}  // namespace tovo
