#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tovo::kt2 {

// The CCID message type byte of a KT2 message.
enum class Message : uint8_t {
    unknown = 0x00,
    slotChanged = 0x50,
    dataBlock = 0x80,
    slotStatus = 0x81,
    cardPowerOn = 0x62,
    cardPowerOff = 0x63,
    getReaderStatus = 0x65,
    transferBlock = 0x6F,
    apiQ9K4 = 0xFF,
};
// Any byte that names no type is `unknown`.
Message messageFromByte(uint8_t byte);

// One CCID-shaped message in either direction: a 10-byte header and the
// instruction bytes.
class PCSCCommand {
public:
    PCSCCommand() = default;
    PCSCCommand(Message command, int seq, platform::Data instruction);

    const platform::Data& instruction() const { return instruction_; }
    void setInstruction(platform::Data instruction);
    platform::Data bytes() const;

    Message command = Message::unknown;
    int length = 0;
    int slot = 0;
    int seq = 0;
    int power = 0;

private:
    platform::Data instruction_;
};

// How far a search of a receive buffer for its first frame got: its leading
// `searched` bytes hold no whole frame, and `start` is where the start flag
// among them is (the only flag in them). Counted from the front of the
// buffer as it is kept.
struct UARTFrameSearch {
    size_t searched = 0;
    std::optional<size_t> start;
};

class UARTFrame;

// The frames cut off the front of a receive buffer in one walk, each as
// create() would cut it, and why the walk stopped: "no start of UART" and
// "no end of UART" wait for more bytes; after "too short" the frames behind
// wait for the next arrival, as after create().
struct UARTFrameCuts {
    std::vector<platform::Result<UARTFrame>> frames;
    // The bytes each of them took from the buffer, as received (stuffed).
    std::vector<size_t> lengths;
    std::string_view stop;
    // The bytes taken out in front of a frame's start flag, and those of a
    // frame too short to be one, its start flag included.
    size_t dropped = 0;
};

// One byte-stuffed link frame around a message, with its CRC-16/X.25 check
// sequence sent high byte first.
class UARTFrame {
public:
    static constexpr uint8_t flag = 0x7E;
    static constexpr uint8_t escape = 0x7D;

    UARTFrame() = default;
    explicit UARTFrame(PCSCCommand pcsc, int control = 0) : control(control), pcsc(std::move(pcsc)) {}

    // Builds the bytes and records their check sequence.
    platform::Data bytes();

    // Cuts at most one frame off the front of a receive buffer. Absent: the
    // buffer holds no complete frame yet. A frame whose check sequence or
    // length field is wrong is removed through its end flag and reported as
    // an error; frames behind it stay.
    static platform::Result<std::optional<UARTFrame>> create(platform::Data& buffer);
    // Every frame create() would cut one after the other, read where the
    // bytes lie and the buffer cut once; the search goes on from `search`,
    // so that each byte is searched once however many arrivals a frame
    // takes.
    static UARTFrameCuts createAll(platform::Data& buffer, UARTFrameSearch& search);

    static uint16_t fcs(const platform::Data& bytes);
    static platform::Data stuff(const platform::Data& frame);
    static platform::Data unstuff(const platform::Data& frame);

    int control = 0;
    PCSCCommand pcsc;
    std::optional<uint16_t> fcsValue;
};

// The meaning of an answer's instruction bytes: its status word and data.
class PCSCResponse {
public:
    enum class SW1SW2 : uint16_t {
        success = 0x9000,
        eodBeforeLE = 0x6282,
        noResp = 0x6400,
        illegalBlock = 0x6581,
        wrongLength = 0x6700,
        incompatibleCommand = 0x6981,
        blockNotAuth = 0x6982,
        keyStructWrong = 0x6984,
        wrongKeyType = 0x6986,
        wrongKeyNum = 0x6988,
        badKeyLength = 0x6989,
        notSuported = 0x6A81,
        badBlock = 0x6A82,
        badParam = 0x6B00,
        wrongLE = 0x6C00,
        fail = 0x6F00,
        unknown = 0xFFFF,
    };
    static std::string_view name(SW1SW2 status);

    // Absent for fewer than two bytes.
    static std::optional<PCSCResponse> make(const platform::Data& data);

    SW1SW2 sw1sw2 = SW1SW2::unknown;
    std::optional<platform::Data> data;
};

// The instruction builders of the reader's commands.
namespace instruction {
platform::Data loadKey(uint8_t p1, uint8_t p2, const platform::Data& key);
platform::Data readBinary(uint8_t p1, uint8_t p2, uint8_t le);
platform::Data updateBinary(uint8_t p1, uint8_t p2, const platform::Data& data);
// The input followed by its ISO 14443-3 Type A CRC, low byte first.
platform::Data appendingCrcA(const platform::Data& input);
platform::Data transparentEnvelope(const platform::Data& payload);
platform::Data readerEnvelope(const platform::Data& payload);
platform::Data technologyStateRead(uint8_t x, uint8_t y);
platform::Data technologyEnable(uint8_t x, uint8_t y);
platform::Data technologyDisable(uint8_t x, uint8_t y);
platform::Data receiveBaudRate14443A(uint8_t v);
platform::Data transmitBaudRate14443A(uint8_t v);
}  // namespace instruction

}  // namespace tovo::kt2
