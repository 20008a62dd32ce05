/*
 * Builds and reads the serial frames exchanged with the reader, and the instructions and status
 * words inside them. Outgoing, a PCSCCommand is serialized behind a ten-byte header, and
 * UARTFrame::bytes adds control, check sequence and flags and then escapes the content. Incoming,
 * frameAt finds a pair of flags in the receive buffer, unstuff removes the escapes, and decoded
 * checks the sequence before reading a field. create takes one frame per call, while createAll
 * takes several and keeps its search position between calls. PCSCResponse::make splits an answer
 * into data and status, and the instruction functions assemble the byte sequences that commands
 * carry.
 */
#include "Tovo/Sources/Internal/KT2/KT2UARTFrame.hpp"

#include "Kx/CarrowinFoundation/Crc.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace tovo::kt2 {

using platform::Data;

namespace {

constexpr size_t kt2HeaderLength = 10;
// Start flag and control before the message; check sequence and end flag after it.
constexpr size_t kt2MessageOffset = 2;
// Two bytes of check sequence and the end flag.
constexpr size_t kt2TrailerLength = 3;

}  // namespace

// A message type missing from this list decodes as unknown, so a new one must be added here as
// well as to the enum.
Message messageFromByte(uint8_t byte) {
    switch (byte) {
    case 0x50: case 0x80: case 0x81: case 0x62: case 0x63: case 0x65: case 0x6F: case 0xFF:
        return static_cast<Message>(byte);
    default:
        return Message::unknown;
    }
}

PCSCCommand::PCSCCommand(Message command, int seq, Data instruction) : command(command), seq(seq) {
    setInstruction(std::move(instruction));
}

// Instruction and length are set together because bytes() writes the length field and not the size
// of the instruction.
void PCSCCommand::setInstruction(Data instruction) {
    instruction_ = std::move(instruction);
    length = static_cast<int>(instruction_.size());
}

Data PCSCCommand::bytes() const {
    Data out;
    out.reserve(kt2HeaderLength + instruction_.size());
    out.append(static_cast<uint8_t>(command));
    const auto count = static_cast<uint32_t>(length);
    // The length goes out lowest byte first: 300 is 0x12C and becomes 2C 01 00 00. With the type
    // before it and five bytes after it, the header has ten bytes.
    for (int shift = 0; shift < 32; shift += 8) {
        out.append(static_cast<uint8_t>(count >> shift));
    }
    out.append(static_cast<uint8_t>(slot));
    out.append(static_cast<uint8_t>(seq));
    out.append(static_cast<uint8_t>(power));
    out.append(uint8_t{0});
    out.append(uint8_t{0});
    out.append(instruction_);
    return out;
}

// Empty input gives 0 without running the CRC.
uint16_t UARTFrame::fcs(const Data& bytes) {
    if (bytes.empty()) {
        return 0;
    }
    return static_cast<uint16_t>(carrowin::Crc::calculate(carrowin::Crc::x25, bytes));
}

Data UARTFrame::stuff(const Data& frame) {
    if (frame.size() < 2) {
        return frame;
    }
    Data out;
    out.reserve(frame.size() + 8);
    out.append(frame[0]);
    // The first and last bytes are the frame's own flags and stay as they are. Any flag or escape
    // between them is replaced by a pair, so a receiver can take the next plain flag as the end.
    for (size_t i = 1; i + 1 < frame.size(); ++i) {
        const uint8_t byte = frame[i];
        if (byte == escape || byte == flag) {
            out.append(escape);
            out.append(static_cast<uint8_t>(byte ^ 0x20));
        } else {
            out.append(byte);
        }
    }
    out.append(frame[frame.size() - 1]);
    return out;
}

Data UARTFrame::unstuff(const Data& frame) {
    Data out;
    out.reserve(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) {
        const uint8_t byte = frame[i];
        // Only 0x5D and 0x5E count as escaped bytes, giving 0x7D and 0x7E. An escape before
        // another value, or at the very end, is copied unchanged.
        if (byte == escape && i + 1 < frame.size() && (frame[i + 1] == 0x5D || frame[i + 1] == 0x5E)) {
            out.append(static_cast<uint8_t>(frame[i + 1] ^ 0x20));
            ++i;
        } else {
            out.append(byte);
        }
    }
    return out;
}

Data UARTFrame::bytes() {
    Data frame{flag, static_cast<uint8_t>(control)};
    frame.append(pcsc.bytes());
    // The check sequence covers control and message but not the start flag, and is computed before
    // escaping, since the receiver removes the escapes before it checks. It is also left in
    // fcsValue.
    const uint16_t sequence = fcs(frame.subdata(1, static_cast<int64_t>(frame.size()) - 1));
    fcsValue = sequence;
    // High byte first, unlike the length field. Stuffing comes last so that check bytes equal to a
    // flag or escape are escaped too.
    frame.append(static_cast<uint8_t>(sequence >> 8));
    frame.append(static_cast<uint8_t>(sequence & 0xFF));
    frame.append(flag);
    return stuff(frame);
}

namespace {

constexpr std::string_view kt2NoStart = "no start of UART";
constexpr std::string_view kt2NoEnd = "no end of UART";
constexpr std::string_view kt2TooShort = "too short";

// The frame from `from` on: `from` moves past what it takes (a whole frame,
// or the start flag of a piece too short for one). No frame: `stop` says why.
struct FrameAt {
    std::optional<platform::Result<UARTFrame>> frame;
    std::string_view stop;
    // The bytes before the frame's start flag that `from` moved past, or
    // those of a frame too short, start flag included.
    size_t dropped = 0;
};

platform::Result<UARTFrame> decoded(const Data& frame);

// Looks for one frame and remembers in search how far it has looked, so that a frame arriving in
// pieces is not scanned again from its start. search.start holds a start flag whose end has not
// yet arrived, and search.searched is the first position not yet examined.
FrameAt frameAt(const Data& buffer, size_t& from, UARTFrameSearch& search) {
    const uint8_t* bytes = buffer.data();
    const size_t size = buffer.size();
    const auto flagFrom = [&](size_t at) -> std::optional<size_t> {
        const void* found = at < size ? std::memchr(bytes + at, UARTFrame::flag, size - at) : nullptr;
        return found ? std::optional<size_t>(static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes))
                     : std::nullopt;
    };
    if (!search.start) {
        search.start = flagFrom(std::max(from, search.searched));
        if (!search.start) {
            // from stays put, so the bytes without a flag remain in the buffer and count as
            // dropped once a later start flag is taken.
            search.searched = size;
            return {std::nullopt, kt2NoStart};
        }
        search.searched = *search.start + 1;
    }
    const size_t startIndex = *search.start;
    const auto endIndex = flagFrom(std::max(startIndex + 1, search.searched));
    if (!endIndex) {
        search.searched = size;
        return {std::nullopt, kt2NoEnd};
    }
    // Flags this close cannot enclose a frame. Only the first is passed, because the second may
    // start the next frame: with two flags in a row, the first closes a lost frame and the second
    // opens a good one.
    if (*endIndex - startIndex < 6) {
        const size_t dropped = startIndex + 1 - from;
        from = startIndex + 1;
        search = {from, std::nullopt};
        return {std::nullopt, kt2TooShort, dropped};
    }
    // Only this frame is consumed, whatever it holds: a damaged frame must not
    // take the good frames behind it along.
    const size_t dropped = startIndex - from;
    // dropped has to be computed before this line moves from. The new value also marks the end of
    // the copy below, so the end flag is included.
    from = *endIndex + 1;
    search = {from, std::nullopt};
    return {decoded(UARTFrame::unstuff(Data(bytes + startIndex, bytes + from))), {}, dropped};
}

platform::Result<UARTFrame> decoded(const Data& frame) {
    logLazily([&] { return "[tovo] packet: " + frame.hexString(); });

    const size_t size = frame.size();
    // Counted from the end: two check bytes, high byte first, then the end flag. The four bytes
    // left out of the calculation are these three and the start flag.
    const uint16_t received = static_cast<uint16_t>((frame[size - 3] << 8) | frame[size - 2]);
    if (received != UARTFrame::fcs(frame.subdata(1, static_cast<int64_t>(size) - 4))) {
        return std::unexpected(TovoError::deviceBadCRC().error());
    }

    UARTFrame result;
    result.control = frame[1];
    result.fcsValue = received;
    result.pcsc.command = messageFromByte(frame[kt2MessageOffset]);
    // The fixed offsets up to 9 are read only when the frame is long enough to hold them. A
    // shorter frame keeps the default slot, seq and power, and is handed over whole as the
    // instruction.
    if (size > kt2HeaderLength) {
        result.pcsc.slot = frame[7];
        result.pcsc.seq = frame[8];
        result.pcsc.power = frame[9];
        const uint32_t length = frame.getInteger<uint32_t>(3, platform::Endianness::littleEndian);
        // Compared first because the sizes are unsigned and a short frame would wrap around to a
        // huge value. A 20-byte frame leaves 20 - 2 - 10 - 3 = 5 bytes for the instruction.
        const size_t available = size < kt2MessageOffset + kt2HeaderLength + kt2TrailerLength
                                     ? 0
                                     : size - kt2MessageOffset - kt2HeaderLength - kt2TrailerLength;
        // Checked before the length is used for the copy or narrowed to int, so a huge length
        // field ends here. A length smaller than the available bytes is accepted and the rest
        // ignored.
        if (length > available) {
            return std::unexpected(TovoError::deviceBadResponse("The frame is shorter than its length field says.").error());
        }
        result.pcsc.setInstruction(length == 0 ? Data()
                                               : frame.subdata(kt2MessageOffset + kt2HeaderLength, length));
        result.pcsc.length = static_cast<int>(length);
    } else {
        result.pcsc.setInstruction(frame);
    }
    return result;
}

// The buffer from `from` on, and the search counted from there.
void keepFrom(Data& buffer, size_t from, UARTFrameSearch& search) {
    if (from == 0) {
        return;
    }
    // The search positions must move with the buffer, or the next call would look in the wrong
    // place. After 40 bytes are taken from 55, with an open start flag at 45, the buffer holds 15
    // bytes, searched is 15 and start is 5.
    buffer = buffer.subdata(static_cast<int64_t>(from), static_cast<int64_t>(buffer.size() - from));
    search.searched -= std::min(search.searched, from);
    if (search.start) {
        *search.start -= from;
    }
}

}  // namespace

platform::Result<std::optional<UARTFrame>> UARTFrame::create(Data& buffer) {
    UARTFrameSearch search;
    size_t from = 0;
    auto found = frameAt(buffer, from, search);
    // The taken bytes leave the buffer before the result is examined, so a frame with a bad check
    // sequence is reported once and does not block the next call.
    keepFrom(buffer, from, search);
    if (!found.frame) {
        log("[tovo] " + std::string(found.stop));
        return std::optional<UARTFrame>{};
    }
    if (!*found.frame) {
        return std::unexpected(found.frame->error());
    }
    return std::optional<UARTFrame>(std::move(**found.frame));
}

// Takes frames until frameAt finds none. The caller must pass the same search with the same buffer
// and only append to it between calls, since the search holds positions in that buffer. Damaged
// frames are kept in the list as errors, in order of arrival.
UARTFrameCuts UARTFrame::createAll(Data& buffer, UARTFrameSearch& search) {
    UARTFrameCuts cuts;
    size_t from = 0;
    for (;;) {
        const size_t before = from;
        auto found = frameAt(buffer, from, search);
        cuts.dropped += found.dropped;
        if (!found.frame) {
            // A piece that is too short ends the loop as well, with its start flag already passed,
            // so another call continues behind it.
            cuts.stop = found.stop;
            break;
        }
        cuts.frames.push_back(std::move(*found.frame));
        // The length on the wire, escapes and flags included. With three stray bytes before a
        // 20-byte frame, from moves by 23 and 20 is recorded.
        cuts.lengths.push_back(from - before - found.dropped);
    }
    keepFrom(buffer, from, search);
    return cuts;
}

std::string_view PCSCResponse::name(SW1SW2 status) {
    switch (status) {
    case SW1SW2::success: return "success";
    case SW1SW2::eodBeforeLE: return "eodBeforeLE";
    case SW1SW2::noResp: return "noResp";
    case SW1SW2::illegalBlock: return "illegalBlock";
    case SW1SW2::wrongLength: return "wrongLength";
    case SW1SW2::incompatibleCommand: return "incompatibleCommand";
    case SW1SW2::blockNotAuth: return "blockNotAuth";
    case SW1SW2::keyStructWrong: return "keyStructWrong";
    case SW1SW2::wrongKeyType: return "wrongKeyType";
    case SW1SW2::wrongKeyNum: return "wrongKeyNum";
    case SW1SW2::badKeyLength: return "badKeyLength";
    case SW1SW2::notSuported: return "notSuported";
    case SW1SW2::badBlock: return "badBlock";
    case SW1SW2::badParam: return "badParam";
    case SW1SW2::wrongLE: return "wrongLE";
    case SW1SW2::fail: return "fail";
    case SW1SW2::unknown: return "unknown";
    }
    // Reached only by a value that matches no enumerator.
    return "unknown";
}

std::optional<PCSCResponse> PCSCResponse::make(const Data& data) {
    if (data.size() < 2) {
        return std::nullopt;
    }
    PCSCResponse response;
    // The status is the last two bytes, high byte first: 01 02 90 00 gives the word 0x9000 and the
    // data 01 02.
    const auto word = static_cast<uint16_t>((data[data.size() - 2] << 8) | data[data.size() - 1]);
    switch (static_cast<SW1SW2>(word)) {
    case SW1SW2::success: case SW1SW2::eodBeforeLE: case SW1SW2::noResp: case SW1SW2::illegalBlock:
    case SW1SW2::wrongLength: case SW1SW2::incompatibleCommand: case SW1SW2::blockNotAuth:
    case SW1SW2::keyStructWrong: case SW1SW2::wrongKeyType: case SW1SW2::wrongKeyNum: case SW1SW2::badKeyLength:
    case SW1SW2::notSuported: case SW1SW2::badBlock: case SW1SW2::badParam: case SW1SW2::wrongLE: case SW1SW2::fail:
        response.sw1sw2 = static_cast<SW1SW2>(word);
        break;
    default:
        // A status outside the list does not fail the call; the data before it is still delivered.
        // A new status has to be listed above to be recognized.
        response.sw1sw2 = SW1SW2::unknown;
    }
    if (data.size() > 2) {
        response.data = data.subdata(0, static_cast<int64_t>(data.size()) - 2);
    }
    return response;
}

namespace instruction {

namespace {

Data kt2Apdu(std::initializer_list<uint8_t> header, const Data& body) {
    Data out(header);
    // The length is one byte, so the body must not exceed 255 bytes.
    out.append(static_cast<uint8_t>(body.size()));
    out.append(body);
    return out;
}

// The fifth byte of head is a length that covers everything after it except the final byte of
// tail, so head and tail must change together: 0x0F is 15, made of nine bytes of head, x and y,
// and four of the five in tail.
Data kt2TechnologyRecord(std::initializer_list<uint8_t> head, uint8_t x, uint8_t y, std::initializer_list<uint8_t> tail) {
    Data out(head);
    out.append(x);
    out.append(y);
    out.append(Data(tail));
    return out;
}

}  // namespace

Data loadKey(uint8_t p1, uint8_t p2, const Data& key) { return kt2Apdu({0xFF, 0x82, p1, p2}, key); }

Data readBinary(uint8_t p1, uint8_t p2, uint8_t le) { return Data{0xFF, 0xB0, p1, p2, le}; }

Data updateBinary(uint8_t p1, uint8_t p2, const Data& data) { return kt2Apdu({0xFF, 0xD6, p1, p2}, data); }

Data appendingCrcA(const Data& input) {
    const auto crc = static_cast<uint16_t>(carrowin::Crc::calculate(carrowin::Crc::crcA, input));
    Data out = input;
    // Low byte first, the opposite of the frame's check sequence.
    out.append(static_cast<uint8_t>(crc & 0xFF));
    out.append(static_cast<uint8_t>(crc >> 8));
    return out;
}

Data transparentEnvelope(const Data& payload) {
    Data out = kt2Apdu({0xFF, 0x96, 0x80, 0x00}, payload);
    // The closing zero stands after the body and is not counted in its length byte.
    out.append(uint8_t{0});
    return out;
}

Data readerEnvelope(const Data& payload) {
    // Wraps both the plain handshake payloads and the secured messages of KT2SecureSession. A
    // 20-byte payload becomes 26 bytes: five before it and the zero after it.
    Data out = kt2Apdu({0xFF, 0x70, 0x07, 0x6B}, payload);
    out.append(uint8_t{0});
    return out;
}

Data technologyStateRead(uint8_t x, uint8_t y) {
    return kt2TechnologyRecord({0xFF, 0x68, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x0D, 0x07, 0x02, 0x02, 0x03, 0x01}, x,
                               y, {0x00, 0x05, 0x00, 0x00});
}

Data technologyEnable(uint8_t x, uint8_t y) {
    return kt2TechnologyRecord({0xFF, 0x68, 0x00, 0x00, 0x0F, 0x02, 0x00, 0x00, 0x0D, 0x07, 0x02, 0x02, 0x03, 0x01}, x,
                               y, {0x00, 0x01, 0x01, 0xFF, 0x00});
}

// Differs from technologyEnable only in the next to last byte, 0x00 in place of 0xFF.
Data technologyDisable(uint8_t x, uint8_t y) {
    return kt2TechnologyRecord({0xFF, 0x68, 0x00, 0x00, 0x0F, 0x02, 0x00, 0x00, 0x0D, 0x07, 0x02, 0x02, 0x03, 0x01}, x,
                               y, {0x00, 0x01, 0x01, 0x00, 0x00});
}

Data receiveBaudRate14443A(uint8_t v) {
    return kt2TechnologyRecord({0xFF, 0x68, 0x00, 0x00, 0x0F, 0x02, 0x00, 0x00, 0x0D, 0x07, 0x02, 0x02, 0x03, 0x01},
                               0x03, 0x03, {0x00, 0x02, 0x01, v, 0x00});
}

// Differs from receiveBaudRate14443A only in the second selector byte, 0x02 in place of 0x03.
Data transmitBaudRate14443A(uint8_t v) {
    return kt2TechnologyRecord({0xFF, 0x68, 0x00, 0x00, 0x0F, 0x02, 0x00, 0x00, 0x0D, 0x07, 0x02, 0x02, 0x03, 0x01},
                               0x03, 0x02, {0x00, 0x02, 0x01, v, 0x00});
}

}  // namespace instruction

}  // namespace tovo::kt2
