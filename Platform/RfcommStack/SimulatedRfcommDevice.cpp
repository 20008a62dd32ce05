/*
 * Simulates a paired Bluetooth device whose behaviour a test scripts. The scenario fixes its
 * identity, one-shot settings steer the next open or write, and the report and send methods raise
 * events on the latest channel. Writes arrive from the channel through acceptWrite() and are
 * recorded for inspection. The mutex guards the changing state and is released before events are
 * posted or the write observer is called.
 */
#include "Platform/RfcommStack/SimulatedRfcommDevice.hpp"

#include "Platform/RfcommStack/RfcommChannelDelegate.hpp"
#include "Platform/RfcommStack/SimulatedRfcommChannel.hpp"

namespace platform {

std::shared_ptr<SimulatedRfcommDevice> SimulatedRfcommDevice::create(Scenario scenario) {
    // The device must be owned by a shared_ptr, because each channel gets a weak_from_this()
    // pointer, which would be empty otherwise and make its writes fail as not open.
    return std::shared_ptr<SimulatedRfcommDevice>(new SimulatedRfcommDevice(std::move(scenario)));
}

SimulatedRfcommDevice::SimulatedRfcommDevice(Scenario scenario)
    : scenario_(std::move(scenario)), mtu_(scenario_.mtu) {}

std::string SimulatedRfcommDevice::addressString() const { return scenario_.address; }

std::optional<std::string> SimulatedRfcommDevice::name() const { return scenario_.name; }

std::optional<SdpServiceRecord> SimulatedRfcommDevice::serviceRecord(uint32_t uuid32) const {
    if (uuid32 != serialPortServiceClass || !scenario_.hasSerialPortRecord) {
        return std::nullopt;
    }
    return SdpServiceRecord{scenario_.rfcommChannelId};
}

RfcommOpenResult SimulatedRfcommDevice::openRfcommChannelAsync(uint8_t channelId,
                                                               std::weak_ptr<RfcommChannelDelegate> delegate) {
    std::shared_ptr<SimulatedRfcommChannel> channel;
    int32_t completeStatus = 0;
    bool pending = false;
    {
        std::lock_guard lock(mutex_);
        ++openCount_;
        // An immediate failure is still counted as an open but leaves the scripted completion
        // status and the pending setting for the following one.
        if (nextOpenFailure_) {
            auto status = *nextOpenFailure_;
            nextOpenFailure_.reset();
            return {status, nullptr};
        }
        completeStatus = nextOpenCompleteStatus_.value_or(0);
        // Each setting applies to one open, so it is cleared as it is read. If the open is also
        // left pending, the status is used up without being reported.
        nextOpenCompleteStatus_.reset();
        pending = nextOpenPending_;
        nextOpenPending_ = false;
        connected_ = true;
        channel = std::make_shared<SimulatedRfcommChannel>(weak_from_this(), channelId, std::move(delegate));
        // The device owns its latest channel while the channel points back weakly, so the two do
        // not keep each other alive.
        channel_ = channel;
    }
    if (!pending) {
        channel->post([completeStatus](RfcommChannelDelegate& d, RfcommChannel& c) {
            d.rfcommChannelOpenComplete(c, completeStatus);
        });
        // Queued after the completion event, so the delegate learns that the channel is open
        // before it is told that there is space to write.
        if (completeStatus == 0) {
            channel->post([](RfcommChannelDelegate& d, RfcommChannel& c) { d.rfcommChannelQueueSpaceAvailable(c); });
        }
    }
    return {0, channel};
}

// Clears just the flag; the channel stays as it is and no event follows. dropConnection() is the
// one that also closes the channel.
int32_t SimulatedRfcommDevice::closeConnection() {
    std::lock_guard lock(mutex_);
    connected_ = false;
    return 0;
}

bool SimulatedRfcommDevice::isConnected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

void SimulatedRfcommDevice::failNextOpen(int32_t status) {
    std::lock_guard lock(mutex_);
    nextOpenFailure_ = status;
}

void SimulatedRfcommDevice::completeNextOpenWith(int32_t status) {
    std::lock_guard lock(mutex_);
    nextOpenCompleteStatus_ = status;
}

void SimulatedRfcommDevice::leaveNextOpenPending() {
    std::lock_guard lock(mutex_);
    nextOpenPending_ = true;
}

void SimulatedRfcommDevice::failNextWrite(int32_t status) {
    std::lock_guard lock(mutex_);
    nextWriteFailure_ = status;
}

void SimulatedRfcommDevice::setMtu(uint16_t mtu) {
    std::lock_guard lock(mutex_);
    mtu_ = mtu;
}

std::shared_ptr<SimulatedRfcommChannel> SimulatedRfcommDevice::channel() const {
    std::lock_guard lock(mutex_);
    return channel_;
}

Data SimulatedRfcommDevice::writtenData() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::vector<size_t> SimulatedRfcommDevice::writeSizes() const {
    std::lock_guard lock(mutex_);
    return writeSizes_;
}

int SimulatedRfcommDevice::openCount() const {
    std::lock_guard lock(mutex_);
    return openCount_;
}

void SimulatedRfcommDevice::setWriteObserver(std::function<void(const Data&)> observer) {
    std::lock_guard lock(mutex_);
    writeObserver_ = std::move(observer);
}

int32_t SimulatedRfcommDevice::acceptWrite(const uint8_t* bytes, size_t length) {
    std::function<void(const Data&)> observer;
    {
        std::lock_guard lock(mutex_);
        // Tested before the size, so a scripted failure is used up by the next write of any
        // length, and nothing is recorded for it.
        if (nextWriteFailure_) {
            auto status = *nextWriteFailure_;
            nextWriteFailure_.reset();
            return status;
        }
        // A write of exactly the limit passes: with an MTU of 100, 100 bytes are accepted and 101
        // refused.
        if (length > mtu_) {
            return static_cast<int32_t>(0xE00002C2u); // bad argument
        }
        written_.append(bytes, length);
        writeSizes_.push_back(length);
        // Copied so that it can be called after the lock is released; an observer may then use
        // sendToHost() or writtenData(), which lock the same mutex.
        observer = writeObserver_;
    }
    if (observer) {
        // Runs on the writer's thread before writeSync() posts its completion, so a reply sent
        // from here is queued ahead of the write-complete event.
        observer(Data(bytes, length));
    }
    return 0;
}

void SimulatedRfcommDevice::sendToHost(const Data& bytes) {
    if (auto channel = this->channel()) {
        // The bytes are captured by value because the event runs later, when the caller's buffer
        // may be gone.
        channel->post([bytes](RfcommChannelDelegate& d, RfcommChannel& c) {
            d.rfcommChannelData(c, bytes.data(), bytes.size());
        });
    }
}

void SimulatedRfcommDevice::reportQueueSpace() {
    if (auto channel = this->channel()) {
        channel->post([](RfcommChannelDelegate& d, RfcommChannel& c) { d.rfcommChannelQueueSpaceAvailable(c); });
    }
}

// Can finish an open that leaveNextOpenPending() held back. It posts no queue-space event, so a
// test that needs one calls reportQueueSpace() afterwards.
void SimulatedRfcommDevice::reportOpenComplete(int32_t status) {
    if (auto channel = this->channel()) {
        channel->post([status](RfcommChannelDelegate& d, RfcommChannel& c) { d.rfcommChannelOpenComplete(c, status); });
    }
}

void SimulatedRfcommDevice::dropConnection() {
    // Fetched before the lock below, since channel() takes the same mutex.
    auto channel = this->channel();
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
    }
    // A channel the host has closed already posted its closed event, so it gets no other one here.
    if (channel && channel->isOpen()) {
        channel->markClosed();
        channel->post([](RfcommChannelDelegate& d, RfcommChannel& c) { d.rfcommChannelClosed(c); });
    }
}

} // namespace platform
