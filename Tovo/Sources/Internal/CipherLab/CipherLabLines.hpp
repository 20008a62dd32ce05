#pragma once

#include "Platform/Core/Data.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovo {

// The CipherLab 1800 readers' text: Big5 lines ended by a carriage return.
class CipherLabLines {
public:
    // Cuts the CR-ended lines (without their CR) off the front of `buffer`;
    // the unended rest stays, unless `takeRest` takes it as a last line.
    // 0x0D is never a Big5 trail byte, so cutting before decoding is safe.
    static std::vector<platform::Data> take(platform::Data& buffer, bool takeRest);
    // The same, for a buffer whose first `searched` bytes are known to hold
    // no CR: the search goes on after them, and `searched` comes out as the
    // count for the next arrival, so that each byte is searched once.
    static std::vector<platform::Data> take(platform::Data& buffer, bool takeRest, size_t& searched);
    // The reader answers a command with the line "OK" (here without its CR);
    // every other line it sends is a tag line, also while a command waits.
    static bool isReply(const platform::Data& line);
    // Whether the start of a line may still grow into the reply.
    static bool mayBeReply(const platform::Data& start);
    // The length of the line `bytes` begins with, its CR included; none
    // while it goes on. The front of a reply that stops being the reply (a
    // reply whose rest never came) is a line of its own: no tag line begins
    // like the reply, and the front must not join the line after it.
    static std::optional<size_t> lineLength(std::span<const uint8_t> bytes);
    // How many bytes at the front of `line` (without its CR) are replies: the
    // whole reply, or fronts of replies cut as lineLength() cuts them.
    static size_t replyBytes(const platform::Data& line);
    // The Big5 text of the bytes; none when they are not Big5.
    static std::optional<std::string> decode(const platform::Data& bytes);
    // Every piece between carriage returns, empty ones included.
    static std::vector<std::string> parts(const std::string& text);
    // The text after its first `count` characters; empty when it has no more.
    static std::string droppingFirst(const std::string& text, size_t count);

    CipherLabLines() = delete;
};

}  // namespace tovo
