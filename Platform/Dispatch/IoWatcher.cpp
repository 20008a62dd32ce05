/*
 * Waits on one epoll descriptor in a detached thread and tells each read source when its
 * descriptor has input or is hung up. Registrations are one-shot: after an event, a descriptor
 * stays silent until rearm is called with the number add returned. Callers and the thread share
 * the registration map under one mutex.
 */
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

uint64_t IoWatcher::add(int fd, const std::shared_ptr<ReadSource>& source) {
    std::lock_guard lock(mutex_);
    const uint64_t registration = nextRegistration_++;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    // The event carries the registration number, not the fd, so one fetched just before remove
    // finds no entry and is dropped.
    event.data.u64 = registration;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        return 0;
    }
    // The event may fire before this line; the loop then waits for the mutex held here and finds
    // the entry.
    sources_[registration] = Entry{fd, source};
    return registration;
}

void IoWatcher::rearm(uint64_t registration) {
    std::lock_guard lock(mutex_);
    const auto found = sources_.find(registration);
    if (found == sources_.end()) {
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = registration;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, found->second.fd, &event);
}

void IoWatcher::remove(uint64_t registration) {
    std::lock_guard lock(mutex_);
    const auto found = sources_.find(registration);
    if (found == sources_.end()) {
        return;
    }
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, found->second.fd, nullptr);
    sources_.erase(found);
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
                auto found = sources_.find(events[i].data.u64);
                if (found != sources_.end()) {
                    source = found->second.source.lock();
                }
            }
            if (source) {
                // Runs with the mutex released, as rearm and remove take it too; the local
                // shared_ptr keeps the source alive meanwhile.
                source->ready();
            }
        }
    }
}

}  // namespace platform
