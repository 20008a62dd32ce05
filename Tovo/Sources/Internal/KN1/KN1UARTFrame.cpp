#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"

#include "Platform/Core/Integers.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

using platform::Data;

namespace kn1_uart_frame_detail {
namespace {

uint8_t kn1Xor(const Data& bytes, size_t count) {
    uint8_t check = 0;
    for (size_t i = 0; i < count; ++i) {
        check = static_cast<uint8_t>(check ^ bytes[i]);
    }
    return check;
}

// The cut that both forms share; they differ in their head and length field.
template <class Form>
platform::Result<std::optional<Data>> kn1Cut(Data& buffer) {
    log("[tovo] createUARTPacket: length=" + std::to_string(buffer.size()));
    if (buffer.size() < Form::headerLength) {
        log("[tovo] ignore. too short");
        return std::optional<Data>();
    }
    const size_t length = Form::packetLength(buffer);
    if (length > KN1UARTFrame::maximumLength) {
        log("[tovo] fail. response length should be less than 510");
        return std::unexpected(TovoError::deviceBadResponse("Response length should be less than 510").error());
    }
    if (buffer.size() <= length) {
        return std::optional<Data>();
    }
    log("[tovo] UART packet received. data.length=" + std::to_string(buffer.size()) +
        ", packet length=" + std::to_string(length));
    Data packet = buffer.subdata(0, static_cast<int64_t>(length) + 1);
    buffer = buffer.subdata(static_cast<int64_t>(length) + 1, static_cast<int64_t>(buffer.size() - length - 1));
    logLazily([&] { return "[tovo] uartPacket: " + logQuote(packet); });
    // A zero length is the lone 0x00 that the check refuses; any other length
    // below the head would put the command byte past the packet's end.
    if (length > 0 && length < Form::minimumLength) {
        log("[tovo] fail. response length " + std::to_string(length) + " is shorter than its header");
        return std::unexpected(TovoError::deviceBadResponse("Response length should be at least " +
                                                            std::to_string(Form::minimumLength))
                                   .error());
    }
    return std::optional<Data>(std::move(packet));
}

template <class Form>
platform::Result<std::optional<Form>> kn1Create(Data& buffer) {
    auto packet = Form::getUARTPacket(buffer);
    if (!packet) {
        return std::unexpected(packet.error());
    }
    if (!*packet) {
        return std::optional<Form>();
    }
    if (!KN1UARTFrame::isChecksumValid(**packet)) {
        log("[tovo] bad crc");
        return std::unexpected(TovoError::deviceBadCRC().error());
    }
    log("[tovo] UART packet detected!");
    Form frame;
    frame.parseUartPacket(**packet);
    return std::optional<Form>(std::move(frame));
}

// The packets that begin at each position of a buffer, found by the XOR of
// their bytes in constant time from running XORs, so a scan is linear.
class KN1Scan {
public:
    explicit KN1Scan(const Data& bytes) : bytes_(bytes), running_(bytes.size() + 1, 0) {
        for (size_t at = 0; at < bytes.size(); ++at) {
            running_[at + 1] = static_cast<uint8_t>(running_[at] ^ bytes[at]);
        }
    }

    enum class Kind { whole, incomplete, none };
    struct Start {
        Kind kind;
        // The length field of a whole packet.
        size_t length = 0;
    };

    Start at(size_t at) const {
        const size_t left = bytes_.size() - at;
        const bool longForm = bytes_[at] <= 0x01;
        if (longForm && left < 2) {
            return {Kind::incomplete};
        }
        const size_t length = longForm ? KN1UARTFrame5::packetLength(bytes_.subdata(static_cast<int64_t>(at), 2))
                                       : bytes_[at];
        const size_t minimum = longForm ? KN1UARTFrame5::minimumLength : KN1UARTFrame4::minimumLength;
        if (length < minimum || length > KN1UARTFrame::maximumLength) {
            return {Kind::none};
        }
        if (left < length + 1) {
            return {Kind::incomplete};
        }
        // Every byte of a packet, its check byte too, XORs to zero.
        if ((running_[at] ^ running_[at + length + 1]) != 0) {
            return {Kind::none};
        }
        return {Kind::whole, length};
    }

    // Whether whole packets follow each other from `from` to the end.
    bool wholeToTheEnd(size_t from) const {
        while (from < bytes_.size()) {
            const auto start = at(from);
            if (start.kind != Kind::whole) {
                return false;
            }
            from += start.length + 1;
        }
        return true;
    }

private:
    const Data& bytes_;
    std::vector<uint8_t> running_;
};

void logParsed(const KN1PCSCCommand& command) {
    logLazily([&] { return "[tovo] pcscCommand: " + command.description(); });
}

}  // namespace
}  // namespace kn1_uart_frame_detail

namespace detail_kn1_frame = kn1_uart_frame_detail;

std::string KN1PCSCCommand::description() const {
    return "<" + typeName() + " command: " + platform::hex(command) + ", len: " + std::to_string(length) +
           ", data: " + (data ? data->readableString() : std::string("nil")) + ">";
}

Data KN1PCSCCommand5::bytes() {
    if (data && length == 4) {
        length = static_cast<int>(data->size()) + 4;
    }
    Data out{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), communicationAddress, command};
    if (data) {
        out.append(*data);
    }
    return out;
}

std::optional<Data> KN1UARTFrame::bytes() const {
    auto command = std::dynamic_pointer_cast<KN1PCSCCommand5>(pcscCommand);
    if (!command) {
        return std::nullopt;
    }
    Data out = command->bytes();
    out.append(detail_kn1_frame::kn1Xor(out, out.size()));
    return out;
}

std::string KN1UARTFrame::description() const {
    return "[" + typeName() + " pcsc: " + (pcscCommand ? pcscCommand->description() : std::string("nil")) + "]";
}

bool KN1UARTFrame::isChecksumValid(const Data& packet) {
    if (packet.empty()) {
        return false;
    }
    const size_t bodyLength = packet.size() - 1;
    logLazily([&] { return "[tovo] dataWithoutChecksum = " + packet.subdata(0, static_cast<int64_t>(bodyLength)).hexString(); });
    const uint8_t check = detail_kn1_frame::kn1Xor(packet, bodyLength);
    log("[tovo] calcChecksum: 0x" + platform::hex(check));
    if (check != packet[bodyLength]) {
        log("[tovo] calcChecksum and received check is wrong, stop processing packet");
        return false;
    }
    if (packet.size() == 1 && packet[0] == 0x00) {
        log("[tovo] received check is 00, stop processing packet");
        return false;
    }
    return true;
}

std::vector<KN1UARTFrame::Arrival> KN1UARTFrame::takePackets(Data& buffer, bool& resynchronising) {
    using Scan = detail_kn1_frame::KN1Scan;
    std::vector<Arrival> arrived;
    const Scan scan(buffer);
    size_t at = 0;
    size_t runStart = 0;
    const auto endRun = [&] {
        if (at > runStart) {
            log("[tovo] dropped " + std::to_string(at - runStart) + " bytes that begin no frame");
            arrived.emplace_back(at - runStart);
        }
    };
    constexpr size_t longest = maximumLength + 1;
    while (at < buffer.size()) {
        const auto start = scan.at(at);
        if (start.kind == Scan::Kind::whole && resynchronising && buffer.size() - at <= 2 * longest &&
            !scan.wholeToTheEnd(at)) {
            // The packet after the junk begins inside this one, if at all.
            size_t later = at + 1;
            while (later <= at + start.length && !scan.wholeToTheEnd(later)) {
                ++later;
            }
            if (later <= at + start.length) {
                at = later;
                continue;
            }
            if (buffer.size() - at <= longest) {
                break;
            }
        }
        if (start.kind == Scan::Kind::whole) {
            endRun();
            resynchronising = false;
            const Data packet = buffer.subdata(static_cast<int64_t>(at), static_cast<int64_t>(start.length) + 1);
            log("[tovo] UART packet received. packet length=" + std::to_string(start.length));
            std::shared_ptr<KN1PCSCCommand> command;
            if (buffer[at] <= 0x01) {
                KN1UARTFrame5 frame;
                frame.parseUartPacket(packet);
                command = frame.pcscCommand;
            } else {
                KN1UARTFrame4 frame;
                frame.parseUartPacket(packet);
                command = frame.pcscCommand;
            }
            arrived.emplace_back(std::move(command));
            at += start.length + 1;
            runStart = at;
            continue;
        }
        if (start.kind == Scan::Kind::incomplete) {
            // The incomplete packet holds at most the longest packet's
            // bytes, so the look past its start is bounded. A packet still
            // arriving is the last thing in the buffer: packets inside it
            // that fill it exactly to the end need both a length byte and
            // a check byte to fit by chance.
            size_t later = at + 1;
            while (later < buffer.size() && !scan.wholeToTheEnd(later)) {
                ++later;
            }
            if (later == buffer.size()) {
                break;
            }
            at = later;
            continue;
        }
        ++at;
        resynchronising = true;
    }
    endRun();
    buffer = buffer.subdata(static_cast<int64_t>(at), static_cast<int64_t>(buffer.size() - at));
    return arrived;
}

KN1UARTFrame5::KN1UARTFrame5(uint8_t command, uint8_t communicationAddress, std::optional<Data> data) {
    pcscCommand = std::make_shared<KN1PCSCCommand5>(command, communicationAddress, std::move(data));
}

size_t KN1UARTFrame5::packetLength(const Data& buffer) {
    return buffer.size() < 2 ? 0 : size_t{buffer[0]} << 8 | buffer[1];
}

platform::Result<std::optional<Data>> KN1UARTFrame5::getUARTPacket(Data& buffer) {
    return detail_kn1_frame::kn1Cut<KN1UARTFrame5>(buffer);
}

void KN1UARTFrame5::parseUartPacket(const Data& packet) {
    if (packet.size() < minimumLength) {
        return;
    }
    const int length = static_cast<int>(packetLength(packet));
    std::optional<Data> data;
    if (length > 4) {
        log("[tovo] instructions detected, length = " + std::to_string(length - 4));
        data = packet.subdata(4, length - 4);
    }
    auto command = std::make_shared<KN1PCSCCommand5>(length, packet[2], packet[3], std::move(data));
    detail_kn1_frame::logParsed(*command);
    pcscCommand = std::move(command);
}

platform::Result<std::optional<KN1UARTFrame5>> KN1UARTFrame5::create(Data& buffer) {
    return detail_kn1_frame::kn1Create<KN1UARTFrame5>(buffer);
}

KN1UARTFrame4::KN1UARTFrame4() {
    pcscCommand = std::make_shared<KN1PCSCCommand4>();
}

size_t KN1UARTFrame4::packetLength(const Data& buffer) {
    return buffer.empty() ? 0 : buffer[0];
}

platform::Result<std::optional<Data>> KN1UARTFrame4::getUARTPacket(Data& buffer) {
    return detail_kn1_frame::kn1Cut<KN1UARTFrame4>(buffer);
}

void KN1UARTFrame4::parseUartPacket(const Data& packet) {
    if (packet.size() < minimumLength) {
        return;
    }
    const int length = packet[0];
    std::optional<Data> data;
    if (length >= 3) {
        log("[tovo] instructions detected, length = " + std::to_string(length - 2));
        data = packet.subdata(2, length - 2);
    }
    auto command = std::make_shared<KN1PCSCCommand4>(length, packet[1], std::move(data));
    detail_kn1_frame::logParsed(*command);
    pcscCommand = std::move(command);
}

platform::Result<std::optional<KN1UARTFrame4>> KN1UARTFrame4::create(Data& buffer) {
    return detail_kn1_frame::kn1Create<KN1UARTFrame4>(buffer);
}

}  // namespace tovo
