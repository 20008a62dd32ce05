#pragma once

#include "Platform/RfcommStack/RfcommChannel.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class RfcommChannelDelegate;
class SimulatedRfcommDevice;

// The host end of a simulated channel. Events reach the delegate on the main
// queue, as the platform's stack delivers them on the main run loop.
class SimulatedRfcommChannel : public RfcommChannel, public std::enable_shared_from_this<SimulatedRfcommChannel> {
public:
    SimulatedRfcommChannel(std::weak_ptr<SimulatedRfcommDevice> device, uint8_t channelId,
                           std::weak_ptr<RfcommChannelDelegate> delegate);

    int32_t setSerialParameters(uint32_t baudRate, uint8_t dataBits, Parity parity, uint8_t stopBits) override;
    uint16_t mtu() const override;
    int32_t writeSync(const uint8_t* bytes, size_t length) override;
    int32_t closeChannel() override;
    uint8_t channelId() const override { return channelId_; }
    bool isOpen() const override;
    std::string debugDescription() const override;

    uint32_t baudRate() const;
    uint8_t dataBits() const;

    // Hands an event to the delegate on the main queue.
    void post(std::function<void(RfcommChannelDelegate&, RfcommChannel&)> event);
    void markClosed();

private:
    const std::weak_ptr<SimulatedRfcommDevice> device_;
    const uint8_t channelId_;
    const std::weak_ptr<RfcommChannelDelegate> delegate_;
    mutable std::mutex mutex_;
    bool open_ = true;
    uint32_t baudRate_ = 0;
    uint8_t dataBits_ = 0;
};

} // namespace platform
