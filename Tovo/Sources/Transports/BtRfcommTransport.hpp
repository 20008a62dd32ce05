#pragma once

#include "Platform/RfcommStack/RfcommChannelDelegate.hpp"
#include "Tovo/Sources/Transports/SendDataRequest.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"

#include <mutex>

namespace carrowin {
class TimeoutHandler;
}

namespace platform {
class RfcommChannel;
class RfcommDevice;
} // namespace platform

namespace tovo {

// The link to a paired Bluetooth Classic device over its Serial Port Profile
// RFCOMM channel.
class BtRfcommTransport : public Transport, public platform::RfcommChannelDelegate {
public:
    static std::shared_ptr<BtRfcommTransport> create(std::string address);
    ~BtRfcommTransport() override;

    // True when the device has a Serial Port Profile record with an RFCOMM
    // channel.
    static bool hasRfcommChannel(const platform::RfcommDevice& device);
    static std::string hciErrorText(int32_t status);

    const std::string& address() const { return address_; }
    std::shared_ptr<platform::RfcommDevice> btDevice() const;
    std::shared_ptr<platform::RfcommChannel> channel() const;
    int readyToWrite() const;

    DeviceTransportType transportType() const override { return DeviceTransportType::rfcomm; }
    std::optional<DeviceIdentifier> identifier() const override { return DeviceIdentifier::rfcomm(address_); }

    // Completes once: with success on the channel's first free queue space,
    // with an error when opening fails, or with a time-out after
    // connectionTimeout().
    void connect(Completion complete) override;
    void disconnect(Completion complete) override;

    void rfcommChannelOpenComplete(platform::RfcommChannel& channel, int32_t status) override;
    void rfcommChannelClosed(platform::RfcommChannel& channel) override;
    void rfcommChannelData(platform::RfcommChannel& channel, const uint8_t* bytes, size_t length) override;
    void rfcommChannelQueueSpaceAvailable(platform::RfcommChannel& channel) override;
    void rfcommChannelWriteComplete(platform::RfcommChannel& channel, void* refcon, int32_t status) override;
    void rfcommChannelFlowControlChanged(platform::RfcommChannel& channel) override;
    void rfcommChannelControlSignalsChanged(platform::RfcommChannel& channel) override;

protected:
    explicit BtRfcommTransport(std::string address);
    std::shared_ptr<SendDataRequest> makeRequest(platform::Data data, int64_t attempts,
                                                 std::optional<double> timeout) override;

private:
    // Closes channel and connection and hands out the pending callback.
    Completion tearDown();
    void finishConnect(platform::Result<void> result);

    const std::string address_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::RfcommDevice> btDevice_;
    std::shared_ptr<platform::RfcommChannel> channel_;
    Completion connectionCompleteBlock_;
    std::shared_ptr<carrowin::TimeoutHandler> connectionTimeoutHandler_;
    int readyToWrite_ = 0;
};

// Writes its bytes in chunks of the channel's MTU.
class BtRfcommSendRequest : public SendDataRequest {
public:
    using SendDataRequest::SendDataRequest;
    void write() override;
};

} // namespace tovo
