#include "Tovo/Sources/Internal/X7713/FrameX7713.hpp"

#include "Kx/CarrowinFoundation/Crc.hpp"
#include "Platform/Core/Integers.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <optional>

namespace tovo {

namespace frame_x7713_detail {
namespace {

// CRC-16/MCRF4XX: 0x1021 reflected, register starting at all ones, no final
// XOR.
constexpr carrowin::Crc::Params mcrf4xx{16, 0x1021, true, true, 0xFFFF, 0x0000};

// Whether the L + 1 bytes at `at` hold a reply, without a log line: a
// resynchronising splitter tries many positions that hold none.
bool holdsReply(std::span<const uint8_t> bytes, size_t at) {
    const size_t last = bytes[at];
    if (last < 5 || bytes.size() - at < last + 1) {
        return false;
    }
    const uint16_t received = static_cast<uint16_t>(bytes[at + last - 1] | (bytes[at + last] << 8));
    return received == static_cast<uint16_t>(carrowin::Crc::calculate(mcrf4xx, bytes.subspan(at, last - 1)));
}

// Where the first whole reply after `at` begins; the size when none does.
size_t firstReplyAfter(std::span<const uint8_t> bytes, size_t at) {
    for (size_t next = at + 1; next < bytes.size(); ++next) {
        if (holdsReply(bytes, next)) {
            return next;
        }
    }
    return bytes.size();
}

}  // namespace
}  // namespace frame_x7713_detail

using platform::Data;

FrameX7713::FrameX7713(CommandX7713 command, Data payload)
    : cmd(static_cast<uint8_t>(command)),
      data(payload.size() > maximumCommandData ? payload.subdata(0, maximumCommandData) : std::move(payload)) {
    length = static_cast<uint8_t>(data.size() + 4);
}

uint16_t FrameX7713::crc16(const Data& bytes, std::optional<size_t> count) {
    const size_t used = count ? std::min(*count, bytes.size()) : bytes.size();
    return static_cast<uint16_t>(
        carrowin::Crc::calculate(frame_x7713_detail::mcrf4xx, std::span<const uint8_t>(bytes.data(), used)));
}

Data FrameX7713::bytes() const {
    Data wire{length, addr, cmd};
    wire.append(data);
    const uint16_t crc = crc16(wire);
    wire.append(static_cast<uint8_t>(crc & 0xFF));
    wire.append(static_cast<uint8_t>(crc >> 8));
    return wire;
}

std::optional<FrameX7713> FrameX7713::fromResponse(const Data& bytes) {
    if (bytes.empty() || bytes[0] >= bytes.size() || bytes.size() <= 5 || bytes[0] < 5) {
        log("[tovo] [X7713] bad len field");
        return std::nullopt;
    }
    const size_t last = bytes[0];
    FrameX7713 frame;
    frame.length = bytes[0];
    frame.addr = bytes[1];
    frame.cmd = bytes[2];
    frame.status = bytes[3];
    frame.data = bytes.subdata(4, static_cast<int64_t>(last - 5));
    const uint16_t received = static_cast<uint16_t>(bytes[last - 1] | (bytes[last] << 8));
    const uint16_t computed = crc16(bytes, last - 1);
    if (received != computed) {
        log("[tovo] [X7713] bad crc: " + platform::hex(received) + ", calc: " + platform::hex(computed));
        return std::nullopt;
    }
    return frame;
}

FrameX7713::Bounds FrameX7713::locate(std::span<const uint8_t> received, size_t from) {
    // A byte that begins no valid frame is dropped and the next one tried, so
    // a stray byte or a broken frame costs only itself, never the frame after
    // it: a length byte is not trusted to skip bytes by.
    size_t at = from;
    std::optional<size_t> nextReply;
    while (at < received.size()) {
        const size_t length = received[at];
        if (length >= 5 && received.size() - at < length + 1) {
            // A frame still arriving waits for its bytes, unless a whole
            // reply lies among them: then this byte began none. Else a
            // reading after junk would wait for bytes the module may never
            // send.
            if (!nextReply || *nextReply <= at) {
                nextReply = frame_x7713_detail::firstReplyAfter(received, at);
            }
            if (*nextReply == received.size()) {
                return {at, at};
            }
        } else if (frame_x7713_detail::holdsReply(received, at)) {
            return {at, at + length + 1};
        }
        ++at;
    }
    return {at, at};
}

FrameX7713::Found FrameX7713::find(const Data& received, size_t from, bool explain, bool quoted) {
    const Bounds bounds = locate(std::span<const uint8_t>(received.data(), received.size()), from);
    if (bounds.start > from && explain) {
        // The reason the run began, once.
        const size_t length = received[from];
        fromResponse(received.subdata(static_cast<int64_t>(from),
                                      static_cast<int64_t>(std::min(length + 1, received.size() - from))));
    }
    Found found{std::nullopt, bounds.start, bounds.start};
    if (bounds.start == received.size()) {
        return found;
    }
    const size_t at = bounds.start;
    const size_t length = received[at];
    if (bounds.end == at) {
        if (quoted) {
            log("[tovo] [X7713] frame length: " + std::to_string(length));
            logLazily([&] {
                return "[tovo] [X7713] frame incomplete: " +
                       received.subdata(static_cast<int64_t>(at), static_cast<int64_t>(received.size() - at))
                           .hexString();
            });
        }
        return found;
    }
    log("[tovo] [X7713] frame length: " + std::to_string(length));
    found.frame = fromResponse(received.subdata(static_cast<int64_t>(at), static_cast<int64_t>(length + 1)));
    log("[tovo] [X7713] parsed: " + found.frame->description());
    found.end = bounds.end;
    return found;
}

FrameX7713::Split FrameX7713::split(const Data& received, bool quoted) {
    auto found = find(received, 0, quoted, quoted);
    if (found.start > 0 && quoted) {
        log("[tovo] [X7713] dropped " + std::to_string(found.start) + " bytes that begin no frame");
    }
    return {std::move(found.frame),
            received.subdata(static_cast<int64_t>(found.end), static_cast<int64_t>(received.size() - found.end)),
            found.start};
}

std::string FrameX7713::description() const {
    std::string text = status ? "Response" : "Command";
    text += " Frame: L: " + std::to_string(length) + ", A: " + platform::hex(addr) + ", C: 0x" + platform::hex(cmd) + ", ";
    if (status) {
        text += "S: 0x" + platform::hex(*status) + ", ";
    }
    return text + "D: " + data.hexString();
}

std::vector<std::string> FrameX7713::epcs() const {
    if (cmd != static_cast<uint8_t>(CommandX7713::inventory) || status == noTagStatus || data.empty()) {
        return {};
    }
    std::vector<std::string> list;
    const size_t count = data[0];
    size_t position = 1;
    for (size_t index = 0; index < count; ++index) {
        if (position >= data.size()) {
            break;
        }
        const size_t epcLength = data[position];
        if (position + 1 + epcLength > data.size()) {
            break;
        }
        list.push_back(data.subdata(static_cast<int64_t>(position + 1), static_cast<int64_t>(epcLength)).hexString());
        position += epcLength + 1;
    }
    std::string printed = "[";
    for (const auto& epc : list) {
        printed += (printed.size() > 1 ? ", \"" : "\"") + epc + "\"";
    }
    log("[tovo] [X7713] epcs: " + printed + "]");
    return list;
}

}  // namespace tovo
