/*
 * Writes to the descriptor and tells the delegate when there is room for more. waitForSpace()
 * posts at once if there is room; otherwise a helper thread polls the descriptor beside an
 * eventfd, and its wake-up is checked again on the main queue before the delegate hears of it.
 * stopWaiter() signals the eventfd to end that thread, and has to finish before the descriptor is
 * closed.
 */
#include "Tovo/Sources/Internal/Streams/OutputByteStream.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tovo {

std::shared_ptr<OutputByteStream> OutputByteStream::create(std::shared_ptr<StreamEndpoint> endpoint) {
    return std::shared_ptr<OutputByteStream>(new OutputByteStream(std::move(endpoint)));
}

OutputByteStream::~OutputByteStream() { stopWaiter(); }

std::string OutputByteStream::description() const { return "out " + ByteStream::description(); }

bool OutputByteStream::hasSpaceAvailable() const {
    int descriptor = fd();
    if (descriptor < 0 || status() != Status::open) {
        return false;
    }
    // The zero timeout makes this a check that does not wait. POLLERR or POLLHUP without POLLOUT
    // does not count as room.
    pollfd wanted{descriptor, POLLOUT, 0};
    return ::poll(&wanted, 1, 0) == 1 && (wanted.revents & POLLOUT);
}

ssize_t OutputByteStream::write(const uint8_t* bytes, size_t length) {
    int descriptor = fd();
    if (descriptor < 0) {
        return -1;
    }
    // A peer that went away must give an error, not a SIGPIPE.
    ssize_t count = isSocket() ? ::send(descriptor, bytes, length, MSG_NOSIGNAL) : ::write(descriptor, bytes, length);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        count = 0;
    } else if (count < 0) {
        auto error = platform::Error::fromErrno();
        // Stored at once so that streamError() has it when -1 returns; the status change and the
        // event follow from the main queue.
        recordError(error);
        std::weak_ptr<ByteStream> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak, error] {
            if (auto self = weak.lock(); self && self->status() != Status::closed) {
                static_cast<OutputByteStream*>(self.get())->failWith(error);
            }
        });
        return -1;
    }
    waitForSpace();
    return count;
}

void OutputByteStream::didOpen() { waitForSpace(); }

void OutputByteStream::waitForSpace() {
    if (hasSpaceAvailable()) {
        post(Event::hasSpaceAvailable);
        return;
    }
    std::lock_guard lock(waiterMutex_);
    // One waiter serves several calls, since its single report answers them all.
    if (waiter_.joinable() || status() != Status::open) {
        return;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        return;
    }
    std::weak_ptr<ByteStream> weak = weak_from_this();
    // The thread holds a weak pointer and plain descriptor numbers, so it does not keep the stream
    // alive.
    waiter_ = std::thread([weak, descriptor = fd(), wake = wakeFd_] {
        pollfd wanted[2] = {{descriptor, POLLOUT, 0}, {wake, POLLIN, 0}};
        while (::poll(wanted, 2, -1) < 0 && errno == EINTR) {
        }
        // A stop wins even if room came at the same moment.
        if (wanted[1].revents) {
            return;
        }
        platform::DispatchQueue::main()->async([weak] {
            auto self = std::static_pointer_cast<OutputByteStream>(weak.lock());
            if (!self) {
                return;
            }
            // The finished thread is still joinable; without this, waitForSpace() below would take
            // it for a running waiter and return.
            self->stopWaiter();
            if (self->status() != Status::open) {
                return;
            }
            // A write since the wake-up may have filled the descriptor again.
            if (self->hasSpaceAvailable()) {
                self->deliver(Event::hasSpaceAvailable);
            } else {
                self->waitForSpace();
            }
        });
    });
}

void OutputByteStream::willClose() { stopWaiter(); }

void OutputByteStream::stopWaiter() {
    std::thread waiter;
    int wake = -1;
    {
        std::lock_guard lock(waiterMutex_);
        // Both are taken out under the lock, so a second caller finds nothing left to stop.
        waiter = std::move(waiter_);
        wake = std::exchange(wakeFd_, -1);
    }
    if (wake >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake, &one, sizeof one);
    }
    if (waiter.joinable()) {
        if (waiter.get_id() == std::this_thread::get_id()) {
            waiter.detach();
        } else {
            waiter.join();
        }
    }
    // Closed after the join, so the joined thread cannot poll a number that has been reused.
    if (wake >= 0) {
        ::close(wake);
    }
}

} // namespace tovo
