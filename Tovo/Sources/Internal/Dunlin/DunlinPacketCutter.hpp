#pragma once

#include "Platform/Core/Data.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovo {

// Cuts the Wi-Fi module's stream into packets as its bytes arrive: the start
// mark (when there is one), at least one character, then the first end mark,
// where no character of a packet is CR or LF. Each byte is looked at once,
// and the packets do not depend on how the link split the stream.
//
// The module's greeting "*HELLO*" goes by itself wherever it comes. Bytes
// that end in no packet are dropped and reported as one run once the next
// packet is taken: text outside the marks, a packet cut short by a CR or LF
// that is not its end mark, a packet that holds a byte above 7F. Runs of
// nothing but CR and LF (empty lines, the LF of CR LF line ends) are line
// ends, not data, and are not reported.
// A packet that grows past `limit` is dropped whole, up to and including its
// end, and reported at once with its length.
class DunlinPacketCutter {
public:
    struct Piece {
        enum class Kind { packet, dropped, overlong };
        Kind kind = Kind::packet;
        // The packet's text, without its marks.
        std::string text;
        // For the dropped kinds: how many bytes went.
        size_t length = 0;
    };

    DunlinPacketCutter(std::optional<uint8_t> prefix, std::string suffix, size_t limit);

    // The pieces that the bytes complete, in stream order.
    std::vector<Piece> feed(const platform::Data& bytes);
    // The bytes of the packet still waiting for its end.
    const platform::Data& pending() const { return pending_; }
    // Bytes taken but in no packet, not reported yet.
    size_t droppedBytes() const { return dropped_; }
    // Whether they are more than line ends, and so reported.
    bool droppedData() const { return droppedData_; }
    // The bytes so far of a packet past `limit`, not reported yet: it is
    // reported once its end comes.
    size_t overlongBytes() const { return overlong_; }
    // Takes on the run of dropped bytes that `before` has not reported yet,
    // a packet past the limit included, for a cutter that replaces it: the
    // next packet reports the run whole.
    void continueRun(const DunlinPacketCutter& before);

private:
    enum class Phase { seeking, starting, inPacket, sawCarriageReturn, overlong, overlongCarriageReturn };

    // Returns false when `byte` is to be looked at again in the new phase.
    bool step(uint8_t byte, std::vector<Piece>& pieces);
    void restart();
    void fail(size_t extra);
    void takePacket(std::vector<Piece>& pieces, size_t extra);
    void endOverlong(std::vector<Piece>& pieces, size_t extra);
    void flushDropped(std::vector<Piece>& pieces);
    // True when `byte` completes the greeting.
    bool watchGreeting(uint8_t byte);

    std::optional<uint8_t> prefix_;
    std::string suffix_;
    size_t limit_;
    Phase phase_;
    platform::Data pending_;
    bool spoiled_ = false;
    size_t greetingMatched_ = 0;
    size_t overlong_ = 0;
    size_t dropped_ = 0;
    bool droppedData_ = false;
};

}  // namespace tovo
