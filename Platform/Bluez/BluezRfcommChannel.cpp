/*
 * Carries one RFCOMM channel over a connected socket: received bytes go straight to the delegate,
 * and other events are queued on the main dispatch queue. A channel starts without a descriptor
 * and either gets one through attach or is ended by openFailed; after that it is closed once, by
 * the peer or by the host, and cannot be attached again. The descriptor, the read source and the
 * open and given-up flags are guarded by mutex_, which is released around socket calls and
 * delegate callbacks. Once a read source exists, its cancel handler is what closes the descriptor,
 * so the closing paths only cancel the source.
 */
#include "Platform/Bluez/BluezRfcommChannel.hpp"

#include "Platform/Bluez/BluezRfcommStack.hpp"
#include "Platform/Core/LogSink.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadBackpressure.hpp"
#include "Platform/Dispatch/ReadSource.hpp"
#include "Platform/RfcommStack/RfcommChannelDelegate.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace platform {

namespace bluez_rfcomm_channel_detail {
// How long one chunk may wait for room in the socket before the write fails.
constexpr int writeWaitMilliseconds = 10'000;
} // namespace bluez_rfcomm_channel_detail

BluezRfcommChannel::~BluezRfcommChannel() {
    std::lock_guard lock(mutex_);
    if (source_) {
        source_->cancel();
    } else if (fd_ >= 0) {
        ::close(fd_);
    }
}

int32_t BluezRfcommChannel::setSerialParameters(uint32_t, uint8_t, Parity, uint8_t) {
    // The link is a socket: the serial settings live in the remote device.
    return 0;
}

bool BluezRfcommChannel::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

// True after a failed open, a close by the peer or closeChannel. No method here clears the flag
// again, so a socket that arrives later is refused by attach.
bool BluezRfcommChannel::isGivenUp() const {
    std::lock_guard lock(mutex_);
    return givenUp_;
}

std::string BluezRfcommChannel::debugDescription() const {
    char text[128];
    std::snprintf(text, sizeof text, "<BluezRfcommChannel: %p, channel=%u, open=%s>", static_cast<const void*>(this),
                  channelId_, isOpen() ? "true" : "false");
    return text;
}

// Takes ownership of the descriptor only when it returns true. On false, because the channel was
// given up or already has a socket, the descriptor is left untouched and still belongs to the
// caller. The channel must be held by a shared_ptr, since shared_from_this is used here and in
// post.
bool BluezRfcommChannel::attach(int fd) {
    std::shared_ptr<ReadSource> source;
    {
        std::lock_guard lock(mutex_);
        if (givenUp_ || fd_ >= 0) {
            return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        fd_ = fd;
        open_ = true;
        source_ = ReadSource::create(fd, DispatchQueue::main());
        source = source_;
    }
    std::weak_ptr<BluezRfcommChannel> weak = shared_from_this();
    // Captures the channel weakly because the channel itself holds this object; a strong capture
    // would keep both alive. The open_ check keeps a late callback from resuming the source of a
    // closed channel.
    backpressure_ = ReadBackpressure::create([weak] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            if (self->open_ && self->source_) {
                self->source_->resume();
            }
        }
    });
    // Captures the number by value, because fd_ is already reset to -1 on the closing paths and
    // could not be relied on here.
    source->setCancelHandler([fd] { ::close(fd); });
    source->setEventHandler([weak] {
        if (auto self = weak.lock()) {
            self->readAvailable();
        }
    });
    source->resume();
    post([](RfcommChannelDelegate& delegate, RfcommChannel& channel) {
        delegate.rfcommChannelOpenComplete(channel, 0);
    });
    // A fresh socket has room: the link may write from now on.
    post([](RfcommChannelDelegate& delegate, RfcommChannel& channel) {
        delegate.rfcommChannelQueueSpaceAvailable(channel);
    });
    return true;
}

// Does nothing once the channel is open or given up, so a repeated failure, or one after
// closeChannel, is not reported.
void BluezRfcommChannel::openFailed(int32_t status) {
    {
        std::lock_guard lock(mutex_);
        if (givenUp_ || open_) {
            return;
        }
        givenUp_ = true;
    }
    post([status](RfcommChannelDelegate& delegate, RfcommChannel& channel) {
        delegate.rfcommChannelOpenComplete(channel, status);
    });
}

// Reads until the socket is empty, the channel closes or the backpressure asks for a pause. The
// descriptor is fetched again each round, so a delegate that closes the channel while taking data
// ends the loop before another recv.
void BluezRfcommChannel::readAvailable() {
    std::array<uint8_t, readChunk> buffer{};
    for (;;) {
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            fd = open_ ? fd_ : -1;
        }
        if (fd < 0) {
            return;
        }
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            // Delivered in this turn, in order: the delegate copies the bytes.
            if (auto delegate = delegate_.lock()) {
                delegate->rfcommChannelData(*this, buffer.data(), static_cast<size_t>(got));
            } else {
                platformLog("[BlueZ] dropped " + std::to_string(got) + " received bytes that no link takes",
                            __FILE__, "BluezRfcommChannel", __LINE__);
            }
            // A peer that sends faster than the main queue takes its bytes
            // would otherwise keep this turn, and the main thread, to itself.
            if (backpressure_->handedOn(static_cast<size_t>(got))) {
                std::lock_guard lock(mutex_);
                if (source_) {
                    source_->suspend();
                }
                return;
            }
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        // Reached when recv returns 0, the peer's orderly end, or fails with an error other than
        // those above; both are reported as a close.
        peerClosed();
        return;
    }
}

void BluezRfcommChannel::peerClosed() {
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return;
        }
        open_ = false;
        givenUp_ = true;
        if (source_) {
            source_->cancel();
        }
        fd_ = -1;
    }
    post([](RfcommChannelDelegate& delegate, RfcommChannel& channel) { delegate.rfcommChannelClosed(channel); });
}

// Returns 0 once the socket has accepted all bytes, which does not mean the peer has read them.
// Partial sends continue at the offset reached: if 600 of 1000 bytes are taken, the next send
// starts at 600 with 400 left. On an error the bytes already accepted stay sent, their count is
// not returned and no write completion is posted. The wait limit applies to each poll, so a slowly
// draining socket can make the whole write take longer.
int32_t BluezRfcommChannel::writeSync(const uint8_t* bytes, size_t length) {
    size_t written = 0;
    while (written < length) {
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            fd = open_ ? fd_ : -1;
        }
        if (fd < 0) {
            return statusNotOpen;
        }
        // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a SIGPIPE that
        // would by default end the process.
        const ssize_t sent = ::send(fd, bytes + written, length - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            written += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait{fd, POLLOUT, 0};
            const int ready = ::poll(&wait, 1, bluez_rfcomm_channel_detail::writeWaitMilliseconds);
            if (ready == 0) {
                return BluezRfcommStack::statusForErrno(ETIMEDOUT);
            }
            // Goes back to the top for any other poll result, so a channel closed during the wait
            // is noticed there and yields statusNotOpen.
            continue;
        }
        return BluezRfcommStack::statusForErrno(sent < 0 ? errno : EPIPE);
    }
    post([](RfcommChannelDelegate& delegate, RfcommChannel& channel) {
        delegate.rfcommChannelWriteComplete(channel, nullptr, 0);
    });
    return 0;
}

// Can be called repeatedly and before a socket is attached. In the latter case the channel is only
// marked as given up, and no closed event is posted because it was never open.
int32_t BluezRfcommChannel::closeChannel() {
    bool wasOpen = false;
    {
        std::lock_guard lock(mutex_);
        if (givenUp_ && !open_) {
            return 0;
        }
        givenUp_ = true;
        wasOpen = open_;
        open_ = false;
        // A write that waits for room in the socket ends now, not when its
        // wait runs out: closing the descriptor would not wake it.
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
        }
        if (source_) {
            source_->cancel();
        }
        fd_ = -1;
    }
    if (wasOpen) {
        post([](RfcommChannelDelegate& delegate, RfcommChannel& channel) { delegate.rfcommChannelClosed(channel); });
    }
    return 0;
}

// The queued block holds the channel strongly, so it outlives its last outside owner until the
// event has run. The delegate is looked up only then; if it is gone, the event is dropped.
void BluezRfcommChannel::post(std::function<void(RfcommChannelDelegate&, RfcommChannel&)> event) {
    DispatchQueue::main()->async([self = shared_from_this(), event = std::move(event)] {
        if (auto delegate = self->delegate_.lock()) {
            event(*delegate, *self);
        }
    });
}

} // namespace platform
