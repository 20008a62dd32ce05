#pragma once

#include "Platform/RfcommStack/RfcommDevice.hpp"

#include <memory>
#include <string>

namespace platform {

class BluezRfcommStack;

// A paired device object of BlueZ offering the serial port profile.
class BluezRfcommDevice final : public RfcommDevice, public std::enable_shared_from_this<BluezRfcommDevice> {
public:
    BluezRfcommDevice(std::weak_ptr<BluezRfcommStack> stack, std::string path)
        : stack_(std::move(stack)),
          path_(std::move(path)) {}

    std::string addressString() const override;
    std::optional<std::string> name() const override;
    // BlueZ picks the channel from the device's record itself; the record
    // carries channel 0 to say that one exists.
    std::optional<SdpServiceRecord> serviceRecord(uint32_t uuid32) const override;
    RfcommOpenResult openRfcommChannelAsync(uint8_t channelId, std::weak_ptr<RfcommChannelDelegate> delegate) override;
    int32_t closeConnection() override;
    bool isConnected() const override;

    const std::string& path() const { return path_; }

private:
    std::weak_ptr<BluezRfcommStack> stack_;
    std::string path_;
};

} // namespace platform
