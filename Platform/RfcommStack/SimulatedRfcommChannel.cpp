/*
 * Acts as the host's end of a simulated RFCOMM channel. Writes go to the device, which records or
 * refuses them, and the resulting events travel through post() to the main queue. The device and
 * the delegate are held weakly, so the channel keeps neither alive.
 */
#include "Platform/RfcommStack/SimulatedRfcommChannel.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/RfcommStack/RfcommChannelDelegate.hpp"
#include "Platform/RfcommStack/SimulatedRfcommDevice.hpp"

#include <cstdio>

namespace platform {

SimulatedRfcommChannel::SimulatedRfcommChannel(std::weak_ptr<SimulatedRfcommDevice> device, uint8_t channelId,
                                               std::weak_ptr<RfcommChannelDelegate> delegate)
    : device_(std::move(device)), channelId_(channelId), delegate_(std::move(delegate)) {}

// Parity and stop bits are accepted but not kept; baud rate and data bits can be read back.
int32_t SimulatedRfcommChannel::setSerialParameters(uint32_t baudRate, uint8_t dataBits, Parity, uint8_t) {
    std::lock_guard lock(mutex_);
    baudRate_ = baudRate;
    dataBits_ = dataBits;
    return 0;
}

uint16_t SimulatedRfcommChannel::mtu() const {
    auto device = device_.lock();
    return device ? device->mtu_ : 0;
}

// A device that is gone counts as a closed channel. A refused write returns its status and posts
// no completion event, so the caller learns of it from the return value alone.
int32_t SimulatedRfcommChannel::writeSync(const uint8_t* bytes, size_t length) {
    auto device = device_.lock();
    if (!device || !isOpen()) {
        return statusNotOpen;
    }
    auto status = device->acceptWrite(bytes, length);
    if (status == 0) {
        post([](RfcommChannelDelegate& delegate, RfcommChannel& channel) {
            delegate.rfcommChannelWriteComplete(channel, nullptr, 0);
        });
    }
    return status;
}

int32_t SimulatedRfcommChannel::closeChannel() {
    {
        std::lock_guard lock(mutex_);
        // Closing again succeeds without a second closed event.
        if (!open_) {
            return 0;
        }
        open_ = false;
    }
    post([](RfcommChannelDelegate& delegate, RfcommChannel& channel) { delegate.rfcommChannelClosed(channel); });
    return 0;
}

// Changes the state without an event; dropConnection() posts the closed event itself.
void SimulatedRfcommChannel::markClosed() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

bool SimulatedRfcommChannel::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::string SimulatedRfcommChannel::debugDescription() const {
    char text[96];
    std::snprintf(text, sizeof text, "<SimulatedRfcommChannel: %p, channel=%u, open=%s>",
                  static_cast<const void*>(this), channelId_, isOpen() ? "true" : "false");
    return text;
}

uint32_t SimulatedRfcommChannel::baudRate() const {
    std::lock_guard lock(mutex_);
    return baudRate_;
}

uint8_t SimulatedRfcommChannel::dataBits() const {
    std::lock_guard lock(mutex_);
    return dataBits_;
}

void SimulatedRfcommChannel::post(std::function<void(RfcommChannelDelegate&, RfcommChannel&)> event) {
    // The queued block owns the channel, so the reference passed to the delegate stays valid even
    // if everyone else has let go. This needs a channel owned by a shared_ptr; otherwise
    // shared_from_this() throws.
    DispatchQueue::main()->async([self = shared_from_this(), event = std::move(event)] {
        // Looked up at delivery time: a delegate destroyed in the meantime simply misses the
        // event.
        if (auto delegate = self->delegate_.lock()) {
            event(*delegate, *self);
        }
    });
}

} // namespace platform
