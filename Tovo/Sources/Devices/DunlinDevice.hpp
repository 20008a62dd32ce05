#pragma once

#include "Tovo/Sources/Devices/Device.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {

// The maker's Wi-Fi serial modules: a serial instrument's text packets
// arrive over TCP between a configurable start and end mark. Set-up reads the
// module's identity in command mode and returns it to data mode.
class DunlinDevice : public Device {
public:
    // The mark that opens a packet.
    enum class PacketPrefix { empty, stx, tab };
    // The mark that closes a packet.
    enum class PacketSuffix { etx, carriageReturn, linefeed, crlf, tab };

    static std::span<const PacketPrefix> allPacketPrefixes();
    static std::span<const PacketSuffix> allPacketSuffixes();
    static std::string_view rawValue(PacketPrefix prefix);
    static std::string_view rawValue(PacketSuffix suffix);
    static std::string_view packetPrefixDescription(PacketPrefix prefix);
    static std::string_view packetSuffixDescription(PacketSuffix suffix);
    static std::optional<PacketPrefix> packetPrefixFromRaw(std::string_view rawValue);
    static std::optional<PacketSuffix> packetSuffixFromRaw(std::string_view rawValue);

    // What one delivery's bytes hold: the packets, and how many leading
    // bytes they used up (the rest may be the start of a packet).
    struct Cut {
        std::vector<std::string> packets;
        size_t consumed = 0;
    };
    // Bytes after the last packet kept for the next delivery, at most.
    static constexpr size_t keptBytesLimit = 4096;

    DunlinDevice(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport,
                 DeviceType type = DeviceType::dunlinN6);

    // Packets are posted as text.
    std::vector<ScanDataFormat> supportedPostFormats() const override;
    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    void setup(Completion complete) override;
    void transportReceiveNewData() override;

    PacketPrefix packetPrefix = PacketPrefix::empty;
    PacketSuffix packetSuffix = PacketSuffix::carriageReturn;

    // Asks a scale behind the module for its weight (ECR type 6); the weight
    // arrives as an ordinary packet. Completes once the byte is written.
    void readECRType6Weight(std::function<void()> complete);

    static std::vector<std::string> cutPackets(const platform::Data& from, const std::optional<std::string>& prefix,
                                               const std::string& suffix);
    static Cut cut(const platform::Data& from, const std::optional<std::string>& prefix, const std::string& suffix);

    const platform::Data& keptBytes() const { return kept_; }

private:
    platform::Data kept_;
    ReceiveBufferBound keptBound_{"packet buffer", keptBytesLimit};
};

}  // namespace tovo
