#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class RfcommChannel;

// Events of one RFCOMM channel. Backends deliver them on the main queue. A
// backend reports every successful RfcommChannel::writeSync with a
// writeComplete event, whatever its own stack does, so that a link can end a
// write without waiting for an answer.
class RfcommChannelDelegate {
public:
    virtual ~RfcommChannelDelegate() = default;

    virtual void rfcommChannelOpenComplete(RfcommChannel& channel, int32_t status) = 0;
    virtual void rfcommChannelClosed(RfcommChannel& channel) = 0;
    virtual void rfcommChannelData(RfcommChannel& channel, const uint8_t* bytes, size_t length) = 0;
    virtual void rfcommChannelQueueSpaceAvailable(RfcommChannel& channel) = 0;
    virtual void rfcommChannelWriteComplete(RfcommChannel& channel, void* refcon, int32_t status) = 0;
    virtual void rfcommChannelFlowControlChanged(RfcommChannel& channel) = 0;
    virtual void rfcommChannelControlSignalsChanged(RfcommChannel& channel) = 0;

protected:
    RfcommChannelDelegate() = default;
};

} // namespace platform
