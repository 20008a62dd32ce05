#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tovo {

// One KN1 module command or answer: the packet's length field, its command
// byte (a command's own byte, or its complement for a failure) and the
// parameter or answer bytes.
class KN1PCSCCommand {
public:
    KN1PCSCCommand(int length, uint8_t command, std::optional<platform::Data> data)
        : length(length), command(command), data(std::move(data)) {}
    virtual ~KN1PCSCCommand() = default;

    // "<KN1PCSCCommand5 command: 10, len: 4, data: nil>"
    std::string description() const;

    int length;
    uint8_t command;
    std::optional<platform::Data> data;

protected:
    virtual std::string typeName() const = 0;
};

// The long form: a two-byte length and the module address. Every packet the
// host sends has this form, with address 0.
class KN1PCSCCommand5 : public KN1PCSCCommand {
public:
    // The length starts at 4 and takes the data's count when the bytes are
    // built.
    KN1PCSCCommand5(uint8_t command, uint8_t communicationAddress, std::optional<platform::Data> data)
        : KN1PCSCCommand(4, command, std::move(data)), communicationAddress(communicationAddress) {}
    KN1PCSCCommand5(int length, uint8_t communicationAddress, uint8_t command, std::optional<platform::Data> data)
        : KN1PCSCCommand(length, command, std::move(data)), communicationAddress(communicationAddress) {}

    // The packet without its check byte.
    platform::Data bytes();

    uint8_t communicationAddress;

protected:
    std::string typeName() const override { return "KN1PCSCCommand5"; }
};

// The short form, which only the module sends: a one-byte length, no address.
class KN1PCSCCommand4 : public KN1PCSCCommand {
public:
    KN1PCSCCommand4() : KN1PCSCCommand(3, 0, std::nullopt) {}
    KN1PCSCCommand4(int length, uint8_t command, std::optional<platform::Data> data)
        : KN1PCSCCommand(length, command, std::move(data)) {}

protected:
    std::string typeName() const override { return "KN1PCSCCommand4"; }
};

// One KN1 packet: the command, then the XOR of every byte before the check
// byte. The cutters never trust a length field: a length above the
// protocol's 510 is refused without consuming anything (the buffer may hold
// the other form), a length shorter than the form's own head is consumed and
// refused, and a packet is only taken whole.
class KN1UARTFrame {
public:
    // The longest length field a packet may carry.
    static constexpr size_t maximumLength = 510;

    virtual ~KN1UARTFrame() = default;

    // The command's bytes and their check byte; none without a command.
    std::optional<platform::Data> bytes() const;
    // "[KN1UARTFrame5 pcsc: <...>]"
    std::string description() const;

    // The last byte is the XOR of all before it, and the packet is not the
    // lone 0x00 a zero length field makes.
    static bool isChecksumValid(const platform::Data& packet);

    // What begins at the front of some bytes: a whole packet that passed its
    // check (`length` is its length field, one short of its size), the start
    // of one still arriving, or a byte that begins none (its length field out
    // of bounds, its command byte no command's, or its check failed).
    struct Start {
        enum class Kind { whole, incomplete, none };
        Kind kind;
        size_t length = 0;
    };
    static Start packetAt(std::span<const uint8_t> bytes);
    // The command byte of a packet in either form; none while it has not come.
    static std::optional<uint8_t> commandByte(std::span<const uint8_t> packet);

    std::shared_ptr<KN1PCSCCommand> pcscCommand;

    // A packet that passed its check, or the count of bytes of one arrival
    // that begin none.
    using Arrival = std::variant<std::shared_ptr<KN1PCSCCommand>, size_t>;
    // Every whole packet off the front of a receive buffer, in order, in
    // either form (a first byte of 0x00 or 0x01 begins the long form, any
    // other the short one). A start whose length field is out of bounds,
    // whose command byte names no command nor a command's failure, or whose
    // check fails costs one byte, never its length field's worth.
    // `droppedRun` counts the bytes dropped since the last packet, over as
    // many arrivals as they take; the packet that ends the run logs it in
    // one line. While it is zero the front is the next packet's start, and
    // an incomplete one waits for its bytes however the link cuts them;
    // after dropped bytes a start is junk that claims a length when whole
    // packets run from a later byte to the buffer's end (an incomplete
    // start) or to the start's own end (a whole one, which took in a real
    // packet's bytes and passed the check with them).
    static std::vector<Arrival> takePackets(platform::Data& buffer, size_t& droppedRun);

protected:
    virtual std::string typeName() const = 0;
};

class KN1UARTFrame5 : public KN1UARTFrame {
public:
    static constexpr size_t headerLength = 5;
    // Address and command.
    static constexpr size_t minimumLength = 4;

    KN1UARTFrame5() = default;
    KN1UARTFrame5(uint8_t command, uint8_t communicationAddress, std::optional<platform::Data> data);

    // The length field of the packet at `at`.
    static size_t packetLength(const platform::Data& buffer, size_t at = 0);
    // One packet off the front of the buffer; none while it is incomplete.
    static platform::Result<std::optional<platform::Data>> getUARTPacket(platform::Data& buffer);
    // From a packet that passed the check.
    void parseUartPacket(const platform::Data& packet);
    // The cut, the check and the parse: none while no packet is complete;
    // a failed check is an error after its bytes were consumed.
    static platform::Result<std::optional<KN1UARTFrame5>> create(platform::Data& buffer);

protected:
    std::string typeName() const override { return "KN1UARTFrame5"; }
};

class KN1UARTFrame4 : public KN1UARTFrame {
public:
    static constexpr size_t headerLength = 3;
    // The command byte.
    static constexpr size_t minimumLength = 2;

    KN1UARTFrame4();

    static size_t packetLength(const platform::Data& buffer, size_t at = 0);
    static platform::Result<std::optional<platform::Data>> getUARTPacket(platform::Data& buffer);
    void parseUartPacket(const platform::Data& packet);
    static platform::Result<std::optional<KN1UARTFrame4>> create(platform::Data& buffer);

protected:
    std::string typeName() const override { return "KN1UARTFrame4"; }
};

}  // namespace tovo
