#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Dispatch/DispatchWorkItem.hpp"

namespace platform {

class DispatchQueue;

// Calls its handler on a queue whenever a descriptor has bytes to read, or has
// hung up or failed (the handler's read then tells which). The descriptor is
// watched again only after the handler returns, so a handler never overlaps
// itself. One source per descriptor; cancel it before closing the descriptor.
class ReadSource : public std::enable_shared_from_this<ReadSource> {
public:
    static std::shared_ptr<ReadSource> create(int fd, std::shared_ptr<DispatchQueue> queue);
    ~ReadSource();

    void setEventHandler(std::function<void()> handler);
    // Runs on the queue once the source is cancelled and its event handler
    // can no longer run (one running at the cancel returns first): the place
    // to close the descriptor.
    void setCancelHandler(std::function<void()> handler);
    void resume();
    // Stops watching the descriptor once the handler running now (if any)
    // returns, until resume(): a reader whose consumer lags leaves the bytes
    // in the descriptor instead of taking them into memory without end.
    void suspend();
    void cancel();
    bool isCancelled() const;
    int fd() const { return fd_; }
    // Bytes that a read would return now (FIONREAD), as the platform's
    // source data; 0 when unknown.
    size_t bytesAvailable() const;

private:
    friend class IoWatcher;
    ReadSource(int fd, std::shared_ptr<DispatchQueue> queue);
    void ready();

    const int fd_;
    const std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::function<void()> handler_;
    std::function<void()> cancelHandler_;
    bool resumed_ = false;
    bool cancelled_ = false;
    // The event handler runs now; a cancel leaves its cancel handler to the
    // end of that run.
    bool running_ = false;
    // The watcher's registration while watched, 0 before.
    uint64_t registration_ = 0;
    bool suspended_ = false;
    // Suspended, and the descriptor no longer watched: resume() watches it.
    bool parked_ = false;
    // The delivery of the last readiness, until it runs: the descriptor is
    // watched once at a time, so there is at most one. Cancelling the source
    // cancels it, so a cancelled source leaves no work on its queue.
    std::weak_ptr<DispatchWorkItem> delivery_;
};

}  // namespace platform
