#pragma once

#include "Platform/Core/Data.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tovo {

// The beacon a Wi-Fi serial module broadcasts. The layout is fixed and has
// no magic number or checksum: the length is all there is to check.
struct DunlinUdpPacket {
    static constexpr size_t minimumLength = 95;

    std::string macadr;
    uint8_t channel = 0;
    uint8_t rssi = 0;
    uint16_t port = 0;
    uint32_t rtc = 0;
    uint16_t voltage = 0;
    uint16_t sensor = 0;
    // Text fields keep their zero padding.
    std::string time;
    std::string version;
    std::string deviceId;
    uint16_t bootTime = 0;

    // Logs the datagram's bytes.
    static std::optional<DunlinUdpPacket> decode(const platform::Data& data);
    // The same without a log line, for a listener that logs only what it
    // has not heard before.
    static std::optional<DunlinUdpPacket> parse(const platform::Data& data);
};

}  // namespace tovo
