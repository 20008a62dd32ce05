#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class RfcommChannel;
class RfcommChannelDelegate;

// A service record found by SDP; only what the serial links read of it.
struct SdpServiceRecord {
    std::optional<uint8_t> rfcommChannelId;
};

struct RfcommOpenResult {
    int32_t status = 0;
    std::shared_ptr<RfcommChannel> channel;
};

// A paired Bluetooth Classic device.
class RfcommDevice {
public:
    static constexpr uint32_t serialPortServiceClass = 0x1101;

    virtual ~RfcommDevice() = default;

    // Six bytes as lower-case two-digit hexadecimal joined by ":"; empty when
    // the stack knows no address.
    virtual std::string addressString() const = 0;
    virtual std::optional<std::string> name() const = 0;
    std::string nameOrAddress() const { return name().value_or(addressString()); }
    // The six address bytes read back from addressString(); none when the
    // stack knows no address or the text is not one.
    std::optional<std::array<uint8_t, 6>> address() const;
    // For logs: name and address.
    std::string description() const;

    // The record of the service class with the given 32-bit SDP UUID.
    virtual std::optional<SdpServiceRecord> serviceRecord(uint32_t uuid32) const = 0;

    // Starts opening the channel. A non-zero status means it failed at once
    // and no event follows; otherwise the channel's events go to the delegate.
    virtual RfcommOpenResult openRfcommChannelAsync(uint8_t channelId,
                                                    std::weak_ptr<RfcommChannelDelegate> delegate) = 0;
    // Drops the baseband connection.
    virtual int32_t closeConnection() = 0;
    virtual bool isConnected() const = 0;

protected:
    RfcommDevice() = default;
};

} // namespace platform
