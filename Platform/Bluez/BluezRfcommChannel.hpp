#pragma once

#include "Platform/RfcommStack/RfcommChannel.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class ReadBackpressure;
class ReadSource;
class RfcommChannelDelegate;

// An RFCOMM link over the socket BlueZ handed over. Events go to the
// delegate on the main queue; writes block the caller's queue only.
class BluezRfcommChannel final : public RfcommChannel, public std::enable_shared_from_this<BluezRfcommChannel> {
public:
    static constexpr uint16_t defaultMtu = 1013;
    // The most one read takes from the socket.
    static constexpr size_t readChunk = 4096;

    BluezRfcommChannel(std::string devicePath, uint8_t channelId, std::weak_ptr<RfcommChannelDelegate> delegate)
        : devicePath_(std::move(devicePath)),
          channelId_(channelId),
          delegate_(std::move(delegate)) {}
    ~BluezRfcommChannel() override;

    int32_t setSerialParameters(uint32_t baudRate, uint8_t dataBits, Parity parity, uint8_t stopBits) override;
    uint16_t mtu() const override { return defaultMtu; }
    int32_t writeSync(const uint8_t* bytes, size_t length) override;
    int32_t closeChannel() override;
    uint8_t channelId() const override { return channelId_; }
    bool isOpen() const override;
    std::string debugDescription() const override;

    const std::string& devicePath() const { return devicePath_; }
    // Called by the stack.
    bool isGivenUp() const;
    // Takes the connected socket; false when the channel no longer wants
    // it (the caller closes it then).
    bool attach(int fd);
    void openFailed(int32_t status);
    void peerClosed();

private:
    void post(std::function<void(RfcommChannelDelegate&, RfcommChannel&)> event);
    void readAvailable();

    const std::string devicePath_;
    const uint8_t channelId_;
    std::weak_ptr<RfcommChannelDelegate> delegate_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    bool open_ = false;
    bool givenUp_ = false;
    std::shared_ptr<ReadSource> source_;
    // Set once attached; used on the main queue only.
    std::shared_ptr<ReadBackpressure> backpressure_;
};

} // namespace platform
