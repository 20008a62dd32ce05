#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// The threads behind serial and global queues. It grows when every thread is
// busy (a block may wait on another block, as a sync does), and threads that
// stay idle for a while end, so a burst does not leave threads behind.
class ThreadPool {
public:
    static ThreadPool& shared();

    void submit(std::function<void()> job);
    size_t threadCount() const;
    // No job waits and every thread is parked.
    bool isIdle() const;

private:
    ThreadPool() = default;
    void work();

    static constexpr size_t maxThreads = 512;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::function<void()>> jobs_;
    size_t threads_ = 0;
    size_t idle_ = 0;
};

}  // namespace platform
