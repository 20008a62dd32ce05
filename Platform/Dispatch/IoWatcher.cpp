#include "Platform/Dispatch/IoWatcher.hpp"

#include "Platform/Dispatch/ReadSource.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/epoll.h>

namespace platform {

IoWatcher& IoWatcher::shared() {
    // Never destroyed: its thread waits in epoll until the process ends.
    static IoWatcher* watcher = new IoWatcher();
    return *watcher;
}

IoWatcher::IoWatcher() {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) {
        std::perror("epoll_create1 for read sources");
        std::abort();
    }
    thread_ = std::thread([this] { loop(); });
    thread_.detach();
}

bool IoWatcher::add(int fd, const std::shared_ptr<ReadSource>& source) {
    std::lock_guard lock(mutex_);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.fd = fd;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        return false;
    }
    sources_[fd] = source;
    return true;
}

void IoWatcher::rearm(int fd) {
    std::lock_guard lock(mutex_);
    if (!sources_.contains(fd)) {
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.fd = fd;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
}

void IoWatcher::remove(int fd) {
    std::lock_guard lock(mutex_);
    if (sources_.erase(fd) > 0) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    }
}

void IoWatcher::loop() {
    epoll_event events[32];
    for (;;) {
        const int count = ::epoll_wait(epollFd_, events, 32, -1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("epoll_wait for read sources");
            return;
        }
        for (int i = 0; i < count; ++i) {
            std::shared_ptr<ReadSource> source;
            {
                std::lock_guard lock(mutex_);
                auto found = sources_.find(events[i].data.fd);
                if (found != sources_.end()) {
                    source = found->second.lock();
                }
            }
            if (source) {
                source->ready();
            }
        }
    }
}

}  // namespace platform
