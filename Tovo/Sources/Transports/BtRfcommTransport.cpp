/*
 * Connects to a paired Bluetooth Classic device over RFCOMM and writes request bytes to it in
 * chunks. connect() finds the device by address, starts opening the serial port channel and stores
 * the caller's callback with a timer; the outcome arrives later through the channel's delegate
 * calls or the timer and ends in finishConnect(). The first report of free queue space, not the
 * open report, marks the link connected. Failure and disconnect() both go through tearDown().
 * mutex_ guards the device, channel, callback, timer and counter.
 */
#include "Tovo/Sources/Transports/BtRfcommTransport.hpp"

#include "Kx/CarrowinFoundation/TimeoutHandler.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/RfcommStack/RfcommChannel.hpp"
#include "Platform/RfcommStack/RfcommDevice.hpp"
#include "Platform/RfcommStack/RfcommStack.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BluetoothStatusText.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>

namespace tovo {

using platform::DispatchQueue;

// The constructor is protected, which std::make_shared cannot reach, hence the plain new. Shared
// ownership is required, because connect() calls shared_from_this().
std::shared_ptr<BtRfcommTransport> BtRfcommTransport::create(std::string address) {
    return std::shared_ptr<BtRfcommTransport>(new BtRfcommTransport(std::move(address)));
}

BtRfcommTransport::BtRfcommTransport(std::string address) : address_(std::move(address)) {}

BtRfcommTransport::~BtRfcommTransport() {
    // The channel is closed before the connection that carries it, the same order as in
    // tearDown().
    if (channel_) {
        channel_->closeChannel();
    }
    if (btDevice_) {
        btDevice_->closeConnection();
    }
}

std::string BtRfcommTransport::hciErrorText(int32_t status) { return tovo::hciErrorText(status); }

bool BtRfcommTransport::hasRfcommChannel(const platform::RfcommDevice& device) {
    auto record = device.serviceRecord(platform::RfcommDevice::serialPortServiceClass);
    if (!record) {
        log("[tovo] No SPP service in selected \"" + device.nameOrAddress() + "\"");
        return false;
    }
    if (!record->rfcommChannelId) {
        log("[tovo] No RFCOMM channel in selected \"" + device.nameOrAddress() + "\"");
        return false;
    }
    return true;
}

// Returns a copy made under the lock, so the caller's device stays alive even if tearDown() clears
// the member meanwhile.
std::shared_ptr<platform::RfcommDevice> BtRfcommTransport::btDevice() const {
    std::lock_guard lock(mutex_);
    return btDevice_;
}

std::shared_ptr<platform::RfcommChannel> BtRfcommTransport::channel() const {
    std::lock_guard lock(mutex_);
    return channel_;
}

int BtRfcommTransport::readyToWrite() const {
    std::lock_guard lock(mutex_);
    return readyToWrite_;
}

void BtRfcommTransport::connect(Completion complete) {
    auto fail = [&](const std::string& message) {
        if (complete) {
            complete(std::unexpected(TovoError::transportError(message).error()));
        }
    };
    {
        std::lock_guard lock(mutex_);
        readyToWrite_ = 0;
    }
    auto paired = platform::RfcommStack::current()->pairedDevices();
    // A paired device that reports an empty address is never a match, not even when address_ is
    // empty too.
    auto found = std::ranges::find_if(paired, [&](const auto& device) {
        auto text = device->addressString();
        return !text.empty() && text == address_;
    });
    if (found == paired.end()) {
        fail("Device " + address_ + " not found");
        return;
    }
    // Keeps the device beyond the local list of paired devices, so that a later tearDown() can
    // close its connection.
    auto device = *found;
    {
        std::lock_guard lock(mutex_);
        btDevice_ = device;
    }
    auto record = device->serviceRecord(platform::RfcommDevice::serialPortServiceClass);
    if (!record) {
        fail("No SPP service in selected device");
        return;
    }
    if (!record->rfcommChannelId) {
        fail("No RFCOMM channel in selected device");
        return;
    }
    auto self = std::static_pointer_cast<BtRfcommTransport>(shared_from_this());
    auto opened = device->openRfcommChannelAsync(*record->rfcommChannelId,
                                                 std::static_pointer_cast<platform::RfcommChannelDelegate>(self));
    // A zero status without a channel counts as a failure too, since the code below uses the
    // channel directly.
    if (opened.status != 0 || !opened.channel) {
        {
            std::lock_guard lock(mutex_);
            if (channel_) {
                channel_->closeChannel();
                channel_.reset();
            }
            device->closeConnection();
            btDevice_.reset();
        }
        setState(ConnectionState::disconnected);
        log("[tovo] No RFCOMM channel in selected device");
        fail("Open sequense failed with error: " + hciErrorText(opened.status));
        return;
    }
    // 9600 baud, 8 data bits, no parity and 1 stop bit.
    opened.channel->setSerialParameters(9600, 8, platform::RfcommChannel::Parity::none, 1);
    setState(ConnectionState::connecting);
    // The timer holds only a weak reference, so a waiting time-out does not keep the transport
    // alive.
    std::weak_ptr<BtRfcommTransport> weak = self;
    auto timeout = carrowin::TimeoutHandler::create(connectionTimeout(), DispatchQueue::main(), [weak] {
        if (auto transport = weak.lock()) {
            // The time-out acts only on an attempt still in progress; one that fires after the
            // link connected or was torn down changes nothing.
            if (transport->state() == ConnectionState::connecting) {
                log("[tovo] [rfcomm] connect timeout");
                transport->finishConnect(std::unexpected(TovoError::deviceOperationTimeout().error()));
            }
        }
    });
    std::lock_guard lock(mutex_);
    connectionCompleteBlock_ = std::move(complete);
    connectionTimeoutHandler_ = std::move(timeout);
    channel_ = opened.channel;
}

// Moves the members into locals under the lock and does the rest after releasing it, because
// delegate calls and accessors take the same non-recursive mutex. A second call finds the members
// empty, closes nothing and returns an empty callback. The caller must invoke the returned
// callback, or the waiting connect() never completes.
BtRfcommTransport::Completion BtRfcommTransport::tearDown() {
    std::shared_ptr<platform::RfcommChannel> channel;
    std::shared_ptr<platform::RfcommDevice> device;
    Completion pending;
    std::shared_ptr<carrowin::TimeoutHandler> timeout;
    {
        std::lock_guard lock(mutex_);
        channel = std::exchange(channel_, nullptr);
        device = std::exchange(btDevice_, nullptr);
        pending = std::exchange(connectionCompleteBlock_, nullptr);
        timeout = std::exchange(connectionTimeoutHandler_, nullptr);
    }
    if (timeout) {
        timeout->cancel();
    }
    // Set before the channel closes, so that rfcommChannelClosed() sees a link that is no longer
    // connected and does not ask the device to disconnect again.
    setState(ConnectionState::disconnected);
    if (channel) {
        channel->closeChannel();
    }
    if (device) {
        device->closeConnection();
    }
    return pending;
}

// Taking the callback out with std::exchange lets only one caller complete a connect, even if the
// time-out and a channel report come close together. On success the channel and device stay in
// place; on failure tearDown() releases them. The callback runs without the lock, so it may call
// back into the transport.
void BtRfcommTransport::finishConnect(platform::Result<void> result) {
    Completion complete;
    if (result) {
        std::shared_ptr<carrowin::TimeoutHandler> timeout;
        {
            std::lock_guard lock(mutex_);
            complete = std::exchange(connectionCompleteBlock_, nullptr);
            timeout = std::exchange(connectionTimeoutHandler_, nullptr);
        }
        if (timeout) {
            timeout->cancel();
        }
    } else {
        // A failed attempt leaves nothing open behind it, so a later connect
        // starts clean.
        complete = tearDown();
    }
    if (complete) {
        complete(std::move(result));
    }
}

void BtRfcommTransport::disconnect(Completion complete) {
    // A command sent just before (a reader's abort) still has to reach the
    // device over the open channel.
    flushQueuedSends();
    // A connect still waiting learns that it was called off.
    auto pending = tearDown();
    if (pending) {
        pending(std::unexpected(TovoError::transportError("Connection cancelled").error()));
    }
    if (complete) {
        complete({});
    }
}

void BtRfcommTransport::rfcommChannelOpenComplete(platform::RfcommChannel& channel, int32_t status) {
    log("[tovo] [rfcomm] channel opened " + channel.debugDescription() + ", error: " + hciErrorText(status));
    // Only a failure on the current channel ends the attempt here. Success is left to
    // rfcommChannelQueueSpaceAvailable(), and a report from an earlier channel is ignored.
    if (status != 0 && &channel == this->channel().get()) {
        finishConnect(std::unexpected(TovoError::transportError(hciErrorText(status)).error()));
    }
}

void BtRfcommTransport::rfcommChannelQueueSpaceAvailable(platform::RfcommChannel& channel) {
    log("[tovo] [rfcomm] " + channel.debugDescription());
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (&channel != channel_.get()) {
            return;
        }
        // The post-increment compares the old count: the first report sees 0, sets first and
        // leaves 1; the next sees 1 and leaves 2. connect() resets the count for each attempt.
        first = readyToWrite_++ == 0;
    }
    if (first && state() == ConnectionState::connecting) {
        // The state changes before the callback runs, so the code it calls already finds the link
        // connected.
        setState(ConnectionState::connected);
        finishConnect({});
    }
}

void BtRfcommTransport::rfcommChannelClosed(platform::RfcommChannel&) {
    log("[tovo] [rfcomm] channel closed");
    // A close during connecting or after tearDown() is not passed on; only the loss of a working
    // link makes the device disconnect.
    if (state() != ConnectionState::connected) {
        return;
    }
    setState(ConnectionState::disconnected);
    if (auto device = delegate()) {
        device->disconnect([](platform::Result<void>) {});
    }
}

void BtRfcommTransport::rfcommChannelData(platform::RfcommChannel& channel, const uint8_t* bytes, size_t length) {
    log("[tovo] [rfcomm] " + channel.debugDescription());
    if (!bytes) {
        return;
    }
    receive(platform::Data(bytes, length));
}

void BtRfcommTransport::rfcommChannelWriteComplete(platform::RfcommChannel& channel, void*, int32_t) {
    log("[tovo] [rfcomm] " + channel.debugDescription());
    auto head = currentRequest();
    // Finishes the head request only if it expects no answer and its offset has reached the end.
    // With 300 bytes and an offset of 254 the report belongs to a middle chunk, and the request
    // goes on.
    if (head && !head->awaitsAnswer() && head->dataOffset() >= static_cast<int64_t>(head->data().size())) {
        head->finish();
    }
}

void BtRfcommTransport::rfcommChannelFlowControlChanged(platform::RfcommChannel& channel) {
    log("[tovo] [rfcomm] " + channel.debugDescription());
}

void BtRfcommTransport::rfcommChannelControlSignalsChanged(platform::RfcommChannel& channel) {
    log("[tovo] [rfcomm] " + channel.debugDescription());
}

std::shared_ptr<SendDataRequest> BtRfcommTransport::makeRequest(platform::Data data, int64_t attempts,
                                                                std::optional<double> timeout) {
    return std::make_shared<BtRfcommSendRequest>(std::move(data), attempts, timeout);
}

// Sends the remaining bytes synchronously, starting at the stored offset. With an MTU of 127 and
// 300 bytes the chunks are 127, 127 and 46 bytes long, and the offset moves through 127 and 254 to
// 300. Empty data skips the loop, so a request without an answer finishes at once.
void BtRfcommSendRequest::write() {
    auto base = transport();
    if (!base) {
        return;
    }
    auto rfcomm = std::dynamic_pointer_cast<BtRfcommTransport>(base);
    // A transport of another type and a closed channel both give null here and end the request
    // with the same error.
    auto channel = rfcomm ? rfcomm->channel() : nullptr;
    if (!channel) {
        finish(TovoError::transportError("RFCOMM channel is nil").error());
        return;
    }
    const auto& bytes = data();
    const auto size = static_cast<int64_t>(bytes.size());
    // At least 1, because an MTU of 0 would give chunks of no bytes and the loop would never end.
    const int64_t mtu = std::max<int64_t>(1, channel->mtu());
    while (dataOffset() < size) {
        auto offset = dataOffset();
        auto length = std::min(mtu, size - offset);
        auto status = channel->writeSync(bytes.data() + offset, static_cast<size_t>(length));
        if (status != 0) {
            finish(TovoError::transportError(BtRfcommTransport::hciErrorText(status)).error());
            return;
        }
        // Advanced only after the chunk was accepted, so on a failed write the offset still points
        // at the start of that chunk.
        setDataOffset(offset + length);
    }
    // The write report of the last chunk can be handled before the offset
    // above was stored, and would then find bytes left; without an answer to
    // wait for, the request is done once every byte went out.
    if (!awaitsAnswer()) {
        finish();
    }
}

} // namespace tovo
