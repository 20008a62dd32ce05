/*
 * Reads from the descriptor and turns its readability into delegate events through a read source
 * on the main queue. didOpen() starts the source, and readable() sorts each wake-up into data, end
 * or error. The source is dropped when the delegate reads nothing, and resumeEvents() makes a new
 * one.
 */
#include "Tovo/Sources/Internal/Streams/InputByteStream.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadSource.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tovo {

std::shared_ptr<InputByteStream> InputByteStream::create(std::shared_ptr<StreamEndpoint> endpoint) {
    return std::shared_ptr<InputByteStream>(new InputByteStream(std::move(endpoint)));
}

InputByteStream::~InputByteStream() { willClose(); }

std::string InputByteStream::description() const { return "in " + ByteStream::description(); }

size_t InputByteStream::waiting() const {
    int count = 0;
    int descriptor = fd();
    if (descriptor < 0 || ::ioctl(descriptor, FIONREAD, &count) != 0 || count < 0) {
        return 0;
    }
    return static_cast<size_t>(count);
}

bool InputByteStream::hasBytesAvailable() const { return waiting() > 0; }

ssize_t InputByteStream::read(uint8_t* buffer, size_t length) {
    int descriptor = fd();
    if (descriptor < 0) {
        return -1;
    }
    auto count = ::read(descriptor, buffer, length);
    // An empty descriptor is no failure and gives 0, which the system's read also returns at the
    // end of the stream.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    if (count > 0) {
        // readable() uses this count to tell whether the delegate took anything.
        consumed_ += static_cast<size_t>(count);
    }
    return count;
}

void InputByteStream::didOpen() { resumeEvents(); }

void InputByteStream::resumeEvents() {
    int descriptor = fd();
    if (descriptor < 0 || status() != Status::open) {
        return;
    }
    std::lock_guard lock(sourceMutex_);
    // A source that is still there goes on watching; a second one would report the same bytes
    // again.
    if (source_) {
        return;
    }
    source_ = platform::ReadSource::create(descriptor, platform::DispatchQueue::main());
    std::weak_ptr<ByteStream> weak = weak_from_this();
    source_->setEventHandler([weak] {
        if (auto self = std::static_pointer_cast<InputByteStream>(weak.lock())) {
            self->readable();
        }
    });
    source_->resume();
}

void InputByteStream::willClose() { stopWatching(); }

void InputByteStream::stopWatching() {
    std::shared_ptr<platform::ReadSource> source;
    {
        std::lock_guard lock(sourceMutex_);
        // Moved out under the lock, so two callers cannot both cancel the same source.
        source = std::move(source_);
    }
    if (source) {
        source->cancel();
    }
}

void InputByteStream::readable() {
    if (status() != Status::open) {
        return;
    }
    if (waiting() == 0) {
        // Readable with nothing to read: the far end closed, or failed.
        int error = 0;
        socklen_t size = sizeof error;
        if (isSocket() && ::getsockopt(fd(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
            stopWatching();
            failWith(platform::Error::posix(error));
            return;
        }
        // A descriptor at its end stays readable, so the source has to go or it would keep waking.
        stopWatching();
        setStatus(Status::atEnd);
        deliver(Event::endEncountered);
        return;
    }
    consumed_ = 0;
    deliver(Event::hasBytesAvailable);
    // Unread bytes keep the descriptor readable. With 10 waiting, a delegate that reads 4 keeps
    // the source for the other 6; one that reads none stops it until resumeEvents().
    if (status() == Status::open && consumed_.load() == 0) {
        stopWatching();
    }
}

} // namespace tovo
