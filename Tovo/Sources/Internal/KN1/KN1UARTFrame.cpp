#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"

#include "Platform/Core/Integers.hpp"
#include "Tovo/Sources/Internal/KN1/KN1Command.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <array>
#include <utility>

namespace tovo {

using platform::Data;

namespace kn1_uart_frame_detail {
namespace {

uint8_t kn1Xor(const uint8_t* bytes, size_t count) {
    uint8_t check = 0;
    for (size_t i = 0; i < count; ++i) {
        check = static_cast<uint8_t>(check ^ bytes[i]);
    }
    return check;
}

uint8_t kn1Xor(const Data& bytes, size_t count) {
    return kn1Xor(bytes.data(), count);
}

// The cut that both forms share; they differ in their head and length field.
// The packet is cut at `at`, which moves past the bytes it consumes: a
// reader walks a buffer of many packets once, and copies what is left once.
template <class Form>
platform::Result<std::optional<Data>> kn1Cut(const Data& buffer, size_t& at) {
    const size_t size = buffer.size() - std::min(at, buffer.size());
    log("[tovo] createUARTPacket: length=" + std::to_string(size));
    if (size < Form::headerLength) {
        log("[tovo] ignore. too short");
        return std::optional<Data>();
    }
    const size_t length = Form::packetLength(buffer, at);
    if (length > KN1UARTFrame::maximumLength) {
        log("[tovo] fail. response length should be less than 510");
        return std::unexpected(TovoError::deviceBadResponse("Response length should be less than 510").error());
    }
    if (size <= length) {
        return std::optional<Data>();
    }
    log("[tovo] UART packet received. data.length=" + std::to_string(size) +
        ", packet length=" + std::to_string(length));
    Data packet = buffer.subdata(static_cast<int64_t>(at), static_cast<int64_t>(length) + 1);
    at += length + 1;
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

// An offset cut run on the front of the buffer, which then loses what the
// cut consumed.
template <class Cut>
auto onFront(Data& buffer, Cut cut) {
    size_t at = 0;
    auto result = cut(static_cast<const Data&>(buffer), at);
    if (at > 0) {
        buffer = buffer.subdata(static_cast<int64_t>(at), static_cast<int64_t>(buffer.size() - at));
    }
    return result;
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

// Whether a byte names a module command or a command's failure: every
// packet the module sends carries one of those, so a start whose command
// byte names none is junk, whatever its check byte says.
bool namesCommand(uint8_t byte) {
    static const auto table = [] {
        std::array<bool, 256> names{};
        for (const auto command : allKN1Commands()) {
            names[static_cast<uint8_t>(command)] = true;
            names[static_cast<uint8_t>(~static_cast<uint8_t>(command))] = true;
        }
        return names;
    }();
    return table[byte];
}

// The head of the packet that `bytes` begin with, its check byte aside:
// `none` when its length field is out of bounds or its command byte names no
// command, `incomplete` while a byte that tells is still to come, else
// `whole` with its length field.
KN1UARTFrame::Start headAt(const uint8_t* bytes, size_t left) {
    using Kind = KN1UARTFrame::Start::Kind;
    const bool longForm = bytes[0] <= 0x01;
    if (longForm && left < 2) {
        return {Kind::incomplete};
    }
    const size_t length = longForm ? (size_t{bytes[0]} << 8 | bytes[1]) : bytes[0];
    const size_t minimum = longForm ? KN1UARTFrame5::minimumLength : KN1UARTFrame4::minimumLength;
    if (length < minimum || length > KN1UARTFrame::maximumLength) {
        return {Kind::none};
    }
    // The command byte follows the length field, and the address in the
    // long form.
    const size_t command = longForm ? 3 : 1;
    if (command < left && !namesCommand(bytes[command])) {
        return {Kind::none};
    }
    return {Kind::whole, length};
}

// What begins at each position of a buffer, found in constant time: the
// check from running XORs, so a walk over the buffer stays linear.
class KN1Scan {
public:
    explicit KN1Scan(const Data& bytes) : bytes_(bytes), running_(bytes.size() + 1, 0) {
        for (size_t at = 0; at < bytes.size(); ++at) {
            running_[at + 1] = static_cast<uint8_t>(running_[at] ^ bytes[at]);
        }
    }

    using Kind = KN1UARTFrame::Start::Kind;
    using Start = KN1UARTFrame::Start;

    Start at(size_t at) const {
        const size_t left = bytes_.size() - at;
        const auto head = headAt(bytes_.data() + at, left);
        if (head.kind != Kind::whole) {
            return head;
        }
        if (left < head.length + 1) {
            return {Kind::incomplete};
        }
        // Every byte of a packet, its check byte too, XORs to zero.
        if ((running_[at] ^ running_[at + head.length + 1]) != 0) {
            return {Kind::none};
        }
        return head;
    }

    // The first position after `after` from which whole packets follow each
    // other to the buffer's end, or the end. Found for every position at
    // once, from the end backwards, the first time it is asked.
    size_t nextRunToTheEnd(size_t after) {
        if (toTheEnd_.empty()) {
            const size_t size = bytes_.size();
            toTheEnd_.assign(size + 1, false);
            toTheEnd_[size] = true;
            for (size_t from = size; from-- > 0;) {
                const auto start = at(from);
                toTheEnd_[from] = start.kind == Kind::whole && toTheEnd_[from + start.length + 1];
            }
        }
        size_t from = after + 1;
        while (from < bytes_.size() && !toTheEnd_[from]) {
            ++from;
        }
        return from;
    }

    // The first position after `after` and before `end` from which whole
    // packets follow each other to exactly `end`, or `end`. The packet at
    // `after` ends at `end`, so the look is bounded by the longest packet.
    size_t firstRunInside(size_t after, size_t end) const {
        std::array<bool, KN1UARTFrame::maximumLength + 2> toItsEnd{};
        toItsEnd[end - after] = true;
        size_t first = end;
        for (size_t from = end; --from > after;) {
            const auto start = at(from);
            const size_t next = from + start.length + 1;
            toItsEnd[from - after] = start.kind == Kind::whole && next <= end && toItsEnd[next - after];
            if (toItsEnd[from - after]) {
                first = from;
            }
        }
        return first;
    }

private:
    const Data& bytes_;
    std::vector<uint8_t> running_;
    std::vector<bool> toTheEnd_;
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

KN1UARTFrame::Start KN1UARTFrame::packetAt(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return {Start::Kind::incomplete};
    }
    const auto head = detail_kn1_frame::headAt(bytes.data(), bytes.size());
    if (head.kind != Start::Kind::whole) {
        return head;
    }
    if (bytes.size() < head.length + 1) {
        return {Start::Kind::incomplete};
    }
    const uint8_t check = detail_kn1_frame::kn1Xor(bytes.data(), head.length + 1);
    return check == 0 ? head : Start{Start::Kind::none};
}

std::optional<uint8_t> KN1UARTFrame::commandByte(std::span<const uint8_t> packet) {
    if (packet.empty()) {
        return std::nullopt;
    }
    const size_t at = packet[0] <= 0x01 ? 3 : 1;
    return at < packet.size() ? std::optional<uint8_t>(packet[at]) : std::nullopt;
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

std::vector<KN1UARTFrame::Arrival> KN1UARTFrame::takePackets(Data& buffer, size_t& droppedRun) {
    using Scan = detail_kn1_frame::KN1Scan;
    std::vector<Arrival> arrived;
    Scan scan(buffer);
    size_t at = 0;
    // The dropped bytes of this arrival not yet handed on.
    size_t droppedHere = 0;
    const auto drop = [&](size_t count) {
        at += count;
        droppedHere += count;
        droppedRun += count;
    };
    const auto handOnDropped = [&] {
        if (droppedHere > 0) {
            arrived.emplace_back(std::exchange(droppedHere, 0));
        }
    };
    while (at < buffer.size()) {
        const auto start = scan.at(at);
        if (start.kind == Scan::Kind::none) {
            drop(1);
            continue;
        }
        if (start.kind == Scan::Kind::incomplete) {
            // After a packet the front is the next packet's start, which
            // waits for its bytes however the link cuts them. After dropped
            // bytes it may be junk that claims a length: a later start from
            // which whole packets run to the buffer's end shows that it is.
            // The incomplete start holds at most the longest packet's bytes,
            // so the look past it is bounded.
            if (droppedRun == 0) {
                break;
            }
            const size_t later = scan.nextRunToTheEnd(at);
            if (later == buffer.size()) {
                break;
            }
            drop(later - at);
            continue;
        }
        if (droppedRun > 0) {
            // After dropped bytes, junk that claims a length may take in a
            // real packet's bytes and pass the check with them: a packet
            // inside it that ends where it ends is taken instead.
            const size_t end = at + start.length + 1;
            if (const size_t inside = scan.firstRunInside(at, end); inside < end) {
                drop(inside - at);
                continue;
            }
        }
        handOnDropped();
        if (droppedRun > 0) {
            log("[tovo] dropped " + std::to_string(std::exchange(droppedRun, 0)) + " bytes that begin no frame");
        }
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
    }
    handOnDropped();
    if (at > 0) {
        buffer = buffer.subdata(static_cast<int64_t>(at), static_cast<int64_t>(buffer.size() - at));
    }
    return arrived;
}

KN1UARTFrame5::KN1UARTFrame5(uint8_t command, uint8_t communicationAddress, std::optional<Data> data) {
    pcscCommand = std::make_shared<KN1PCSCCommand5>(command, communicationAddress, std::move(data));
}

size_t KN1UARTFrame5::packetLength(const Data& buffer, size_t at) {
    return buffer.size() < at + 2 ? 0 : size_t{buffer[at]} << 8 | buffer[at + 1];
}

platform::Result<std::optional<Data>> KN1UARTFrame5::getUARTPacket(Data& buffer) {
    return detail_kn1_frame::onFront(buffer, detail_kn1_frame::kn1Cut<KN1UARTFrame5>);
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

size_t KN1UARTFrame4::packetLength(const Data& buffer, size_t at) {
    return buffer.size() <= at ? 0 : buffer[at];
}

platform::Result<std::optional<Data>> KN1UARTFrame4::getUARTPacket(Data& buffer) {
    return detail_kn1_frame::onFront(buffer, detail_kn1_frame::kn1Cut<KN1UARTFrame4>);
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
