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
platform::Result<std::optional<Form>> kn1Create(const Data& buffer, size_t& at) {
    auto packet = Form::getUARTPacket(buffer, at);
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

KN1UARTFrame5::KN1UARTFrame5(uint8_t command, uint8_t communicationAddress, std::optional<Data> data) {
    pcscCommand = std::make_shared<KN1PCSCCommand5>(command, communicationAddress, std::move(data));
}

size_t KN1UARTFrame5::packetLength(const Data& buffer, size_t at) {
    return buffer.size() < at + 2 ? 0 : size_t{buffer[at]} << 8 | buffer[at + 1];
}

platform::Result<std::optional<Data>> KN1UARTFrame5::getUARTPacket(Data& buffer) {
    return detail_kn1_frame::onFront(buffer, detail_kn1_frame::kn1Cut<KN1UARTFrame5>);
}

platform::Result<std::optional<Data>> KN1UARTFrame5::getUARTPacket(const Data& buffer, size_t& at) {
    return detail_kn1_frame::kn1Cut<KN1UARTFrame5>(buffer, at);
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
    return detail_kn1_frame::onFront(buffer, detail_kn1_frame::kn1Create<KN1UARTFrame5>);
}

platform::Result<std::optional<KN1UARTFrame5>> KN1UARTFrame5::create(const Data& buffer, size_t& at) {
    return detail_kn1_frame::kn1Create<KN1UARTFrame5>(buffer, at);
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

platform::Result<std::optional<Data>> KN1UARTFrame4::getUARTPacket(const Data& buffer, size_t& at) {
    return detail_kn1_frame::kn1Cut<KN1UARTFrame4>(buffer, at);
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
    return detail_kn1_frame::onFront(buffer, detail_kn1_frame::kn1Create<KN1UARTFrame4>);
}

platform::Result<std::optional<KN1UARTFrame4>> KN1UARTFrame4::create(const Data& buffer, size_t& at) {
    return detail_kn1_frame::kn1Create<KN1UARTFrame4>(buffer, at);
}

}  // namespace tovo
