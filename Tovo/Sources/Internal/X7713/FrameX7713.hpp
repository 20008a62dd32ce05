#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/X7713/CommandX7713.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovo {

// One frame of the X7713 module's binary protocol: a length byte counting
// the bytes after it, address, command code, (in replies) a status byte,
// data, and a CRC-16/MCRF4XX over all of that, low byte first.
class FrameX7713 {
public:
    // The command code of the tag reports the module sends by itself.
    static constexpr uint8_t memInventoryCode = 0xEE;
    // The status of an inventory reply that found no tag.
    static constexpr uint8_t noTagStatus = 0xFB;
    // The most data a command frame can carry: its length fits one byte.
    static constexpr size_t maximumCommandData = 251;

    // A command frame; data beyond maximumCommandData is cut off, as the
    // length byte could not count it.
    explicit FrameX7713(CommandX7713 cmd, platform::Data data = {});
    // The reply frame held by exactly these bytes; none (and a log line) for a
    // length byte that does not fit them or a wrong CRC.
    static std::optional<FrameX7713> fromResponse(const platform::Data& bytes);

    // The wire form of a command frame.
    platform::Data bytes() const;
    std::string description() const;
    // The EPCs an inventory reply carries, upper-case hex, in order.
    std::vector<std::string> epcs() const;

    static uint16_t crc16(const platform::Data& bytes, std::optional<size_t> count = std::nullopt);

    struct Split;
    // The first reply frame of a received stream and what remains of it;
    // bytes before it that begin no valid frame are dropped, with a line.
    // Unquoted, only a frame found gets its line: the caller counts the
    // dropped bytes of a flood and tells them once.
    static Split split(const platform::Data& received, bool quoted = true);
    struct Found;
    // The first reply frame from `from` on, found where it lies, without a
    // copy of what follows, so that a reader can walk a buffer of many
    // frames once. `explain` logs why the byte at `from` begins no frame,
    // for the first byte of a run of dropped ones; unquoted, an incomplete
    // frame gets no lines either.
    static Found find(const platform::Data& received, size_t from, bool explain, bool quoted);
    struct Bounds;
    // Where find() finds the first reply frame from `from` on, without a
    // line and without reading the frame: for one that only cuts the stream
    // into frames, while the reading path tells of each.
    static Bounds locate(std::span<const uint8_t> received, size_t from);

    uint8_t length = 0;
    uint8_t addr = 0;
    uint8_t cmd = 0;
    std::optional<uint8_t> status;
    platform::Data data;

private:
    FrameX7713() = default;
};

struct FrameX7713::Split {
    std::optional<FrameX7713> frame;
    // What follows the frame; from an incomplete frame on, which waits for
    // its other bytes; empty when no byte begins a frame.
    platform::Data rest;
    // The bytes dropped before the frame or the rest.
    size_t dropped = 0;
};

struct FrameX7713::Found {
    std::optional<FrameX7713> frame;
    // Where the frame begins, or the incomplete one that waits for its
    // bytes; the bytes from `from` up to here begin no frame. The end of
    // the stream when no byte begins one.
    size_t start = 0;
    // Just after the frame; `start` without one.
    size_t end = 0;
};

struct FrameX7713::Bounds {
    // As Found::start.
    size_t start = 0;
    // Just after the frame, once it is whole; `start` else.
    size_t end = 0;
};

}  // namespace tovo
