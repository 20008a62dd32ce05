/*
 * Turns one datagram into a packet by reading fields at fixed offsets, multi-byte numbers with the
 * high byte first. Input below the minimum length gives none.
 */
#include "Tovo/Sources/Discovery/DunlinUdpPacket.hpp"

#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

std::optional<DunlinUdpPacket> DunlinUdpPacket::decode(const platform::Data& data) {
    // Tested here as well as in parse, so that a datagram too short to decode leaves no log line.
    if (data.size() < minimumLength) {
        return std::nullopt;
    }
    logLazily([&] { return "[tovo] DATA: " + logQuoteHex(data); });
    return parse(data);
}

std::optional<DunlinUdpPacket> DunlinUdpPacket::parse(const platform::Data& data) {
    if (data.size() < minimumLength) {
        return std::nullopt;
    }
    // The reads run without a gap from byte 0 to byte 93, so the length test covers them all.
    // Bytes 0x0B 0xB8 at offset 8 give port 3000.
    constexpr auto big = platform::Endianness::bigEndian;
    DunlinUdpPacket packet;
    packet.macadr = data.subdata(0, 6).hexString();
    packet.channel = data[6];
    packet.rssi = data[7];
    packet.port = data.getInteger<uint16_t>(8, big);
    packet.rtc = data.getInteger<uint32_t>(10, big);
    packet.voltage = data.getInteger<uint16_t>(14, big);
    packet.sensor = data.getInteger<uint16_t>(16, big);
    packet.time = data.subdata(18, 14).utf8String();
    packet.version = data.subdata(32, 28).utf8String();
    packet.deviceId = data.subdata(60, 32).utf8String();
    packet.bootTime = data.getInteger<uint16_t>(92, big);
    return packet;
}

}  // namespace tovo
