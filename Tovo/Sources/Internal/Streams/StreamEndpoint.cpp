/*
 * Resolves and connects a host at most once, then answers each caller from the one descriptor.
 * open() queues the callback; for a host without a descriptor the first call starts the blocking
 * connect on a background queue, and deliver() then empties the queue. mutex_ guards fd_, error_,
 * connecting_ and waiting_. Once fd_ or error_ is set it stays, so later calls are answered on the
 * caller's own thread and a failed connect is not tried again.
 */
#include "Tovo/Sources/Internal/Streams/StreamEndpoint.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tovo {

std::shared_ptr<StreamEndpoint> StreamEndpoint::fromDescriptor(int fd) {
    struct stat info {};
    bool isSocket = ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
    return std::shared_ptr<StreamEndpoint>(new StreamEndpoint(fd, {}, 0, isSocket));
}

std::shared_ptr<StreamEndpoint> StreamEndpoint::toHost(std::string host, uint32_t port) {
    return std::shared_ptr<StreamEndpoint>(new StreamEndpoint(-1, std::move(host), port, true));
}

StreamEndpoint::StreamEndpoint(int fd, std::string host, uint32_t port, bool isSocket)
    : fd_(fd), host_(std::move(host)), port_(port), isSocket_(isSocket) {}

StreamEndpoint::~StreamEndpoint() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string StreamEndpoint::description() const {
    return host_.empty() ? "descriptor" : host_ + ":" + std::to_string(port_);
}

void StreamEndpoint::open(Ready ready) {
    bool startConnect = false;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(ready));
        if (fd_ < 0 && !error_ && !host_.empty()) {
            // connecting_ is never reset, so a second open() during the connect starts no other
            // one: it falls through to deliver(), which returns and leaves the callback queued.
            startConnect = !connecting_;
            connecting_ = true;
        }
    }
    if (startConnect) {
        // Keeps the endpoint alive until the connect is over, even if its streams let go of it.
        auto self = shared_from_this();
        platform::DispatchQueue::global(platform::QoS::userInitiated)->async([self] {
            self->connectToHost();
            self->deliver();
        });
        return;
    }
    deliver();
}

void StreamEndpoint::connectToHost() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    auto service = std::to_string(port_);
    int status = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        std::lock_guard lock(mutex_);
        error_ = platform::Error("kCFErrorDomainCFNetwork", status, ::gai_strerror(status));
        return;
    }
    // Reported only when the resolver's list is empty; a failed attempt overwrites it.
    int lastError = ECONNREFUSED;
    int fd = -1;
    for (auto* address = found; address; address = address->ai_next) {
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
            break;
        }
        lastError = errno;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    std::lock_guard lock(mutex_);
    if (fd < 0) {
        error_ = platform::Error::posix(lastError);
    } else {
        fd_ = fd;
    }
}

void StreamEndpoint::deliver() {
    std::vector<Ready> ready;
    std::optional<platform::Error> error;
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 && !error_) {
            return; // still connecting
        }
        // Swapping under the lock gives each callback to one deliver() alone. They run after the
        // lock is released, so a callback may call open() again.
        ready.swap(waiting_);
        error = error_;
        fd = fd_;
    }
    for (auto& callback : ready) {
        if (error) {
            callback(std::unexpected(*error));
            continue;
        }
        // Duplicates share their file status flags, so the O_NONBLOCK set below holds for fd_ as
        // well.
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            callback(std::unexpected(platform::Error::fromErrno()));
            continue;
        }
        ::fcntl(copy, F_SETFL, ::fcntl(copy, F_GETFL) | O_NONBLOCK);
        callback(copy);
    }
}

} // namespace tovo
