#pragma once

#include "Platform/Core/Data.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tovo {

// The Smart Z90's ACK and NAK reach the reading path when no command takes
// them: one that came after its command timed out, or a refusal. The reader
// sends them between the lines it types, never inside one; so between lines
// they are answers, and inside a line the reading's own bytes.
class SmartZ90LineAnswers {
public:
    static constexpr uint8_t ack = 0x06;
    static constexpr uint8_t nak = 0x15;

    // Takes the ACK and NAK bytes out of `buffer` that stand between lines:
    // where, since the buffer's front or the last end byte, only `trim`
    // bytes came (with a start byte: no start byte came). The first
    // `searched` bytes are those of the buffer the call before left, as it
    // left them; with none, the buffer begins between lines. Returns how
    // many it took.
    size_t dropBetweenLines(platform::Data& buffer, size_t searched, std::optional<uint8_t> startByte,
                            uint8_t endByte, const std::vector<uint8_t>& trim);

private:
    // Whether the bytes the last call left end inside a line.
    bool inLine_ = false;
};

}  // namespace tovo
