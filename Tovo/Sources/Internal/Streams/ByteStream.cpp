/*
 * Holds what both stream directions share: the descriptor, the status and the way events reach the
 * delegate. open() asks the endpoint for a descriptor; opened() takes it over on the main queue,
 * reports openCompleted and lets the subclass start watching through didOpen(). close() may come
 * in between, so later steps check the status again. The mutex covers the delegate and the error,
 * while status, descriptor and schedule flag are atomics.
 */
#include "Tovo/Sources/Internal/Streams/ByteStream.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/Internal/Streams/StreamDelegate.hpp"
#include "Tovo/Sources/Internal/Streams/StreamEndpoint.hpp"

#include <unistd.h>

#include <cstdio>

namespace tovo {

std::string_view ByteStream::text(Status status) {
    switch (status) {
    case Status::notOpen:
        return "notOpen";
    case Status::opening:
        return "opening";
    case Status::open:
        return "open";
    case Status::reading:
        return "reading";
    case Status::writing:
        return "writing";
    case Status::atEnd:
        return "atEnd";
    case Status::closed:
        return "closed";
    case Status::error:
        return "error";
    }
    return "unknown";
}

std::string ByteStream::eventText(int events) {
    static constexpr std::pair<int, std::string_view> names[] = {{openCompleted, "openCompleted"},
                                                                 {hasBytesAvailable, "hasBytesAvailable"},
                                                                 {hasSpaceAvailable, "hasSpaceAvailable"},
                                                                 {errorOccurred, "errorOccurred"},
                                                                 {endEncountered, "endEncountered"}};
    std::string text;
    // Names are joined in table order: 6 gives "hasBytesAvailable, hasSpaceAvailable", and 0 gives
    // "none".
    for (auto [bit, name] : names) {
        if (events & bit) {
            text += (text.empty() ? "" : ", ") + std::string(name);
        }
    }
    return text.empty() ? "none" : text;
}

ByteStream::ByteStream(std::shared_ptr<StreamEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}

ByteStream::~ByteStream() {
    // The exchange keeps a descriptor that close() already took from being closed twice. Subclass
    // parts are gone by now, so subclasses stop their watching in their own destructors.
    int fd = fd_.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

bool ByteStream::isSocket() const { return endpoint_->isSocket(); }

void ByteStream::setDelegate(std::weak_ptr<StreamDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void ByteStream::scheduleInMainRunLoop() { scheduled_ = true; }

void ByteStream::removeFromMainRunLoop() { scheduled_ = false; }

std::optional<platform::Error> ByteStream::streamError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::string ByteStream::description() const {
    char line[160];
    std::snprintf(line, sizeof line, "<ByteStream: %p, %s, status=%s>", static_cast<const void*>(this),
                  endpoint_->description().c_str(), std::string(text(status())).c_str());
    return line;
}

void ByteStream::open() {
    auto expected = Status::notOpen;
    // Just the first call gets past this; a stream that has failed or closed cannot be opened
    // again.
    if (!status_.compare_exchange_strong(expected, Status::opening)) {
        return;
    }
    std::weak_ptr<ByteStream> weak = weak_from_this();
    endpoint_->open([weak](platform::Result<int> result) {
        // The stream's state changes only on the main queue, where its
        // events go out.
        platform::DispatchQueue::main()->async([weak, result = std::move(result)]() mutable {
            auto self = weak.lock();
            if (!self) {
                // The stream died while the endpoint was opening, so the new descriptor has no
                // other owner to close it.
                if (result) {
                    ::close(*result);
                }
                return;
            }
            self->opened(std::move(result));
        });
    });
}

void ByteStream::opened(platform::Result<int> result) {
    // A close() during opening found no descriptor yet, so closing the late one falls to this
    // call.
    if (status() != Status::opening) {
        if (result) {
            ::close(*result);
        }
        return;
    }
    if (!result) {
        failWith(result.error());
        return;
    }
    fd_ = *result;
    setStatus(Status::open);
    deliver(openCompleted);
    // The delegate may have closed the stream during openCompleted; watching must then not start.
    if (status() == Status::open) {
        didOpen();
    }
}

void ByteStream::close() {
    auto previous = status_.exchange(Status::closed);
    if (previous == Status::closed) {
        return;
    }
    // Watching stops while the descriptor is still open, since its number can be reused as soon as
    // it is closed.
    willClose();
    int fd = fd_.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

void ByteStream::failWith(platform::Error error) {
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    // Error and status are both set before the event, so the delegate finds them when it asks.
    setStatus(Status::error);
    deliver(errorOccurred);
}

void ByteStream::recordError(platform::Error error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

void ByteStream::post(int events) {
    std::weak_ptr<ByteStream> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, events] {
        if (auto self = weak.lock()) {
            self->deliver(events);
        }
    });
}

void ByteStream::deliver(int events) {
    // Events that come while the stream is unscheduled are dropped, not kept for later.
    if (!scheduled_.load() || status() == Status::closed) {
        return;
    }
    std::shared_ptr<StreamDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // The lock ends before the call, so the delegate may use setDelegate() or streamError()
        // without deadlock; the shared pointer keeps it alive meanwhile.
        delegate = delegate_.lock();
    }
    if (delegate) {
        delegate->stream(*this, events);
    }
}

} // namespace tovo
