#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/Dunlin/DunlinPacketCutter.hpp"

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

    // The longest packet kept while its end is awaited; a longer one is
    // dropped whole.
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

    // The packet that waits for its end.
    const platform::Data& keptBytes() const;

protected:
    void endReceiving() override;

private:
    std::optional<uint8_t> prefixByte() const;

    // Made for the marks in force; new marks make a new one.
    std::optional<DunlinPacketCutter> cutter_;
    std::optional<uint8_t> cutterPrefix_;
    std::string cutterSuffix_;
    ReceiveBufferBound packetBound_{"packet buffer", keptBytesLimit};
};

}  // namespace tovo
