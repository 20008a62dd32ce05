/*
 * Runs submitted jobs on detached threads that share one queue under one mutex. submit() wakes a
 * parked thread or starts another, up to maxThreads; work() takes jobs in order and ends its
 * thread after 15 seconds without one.
 */
#include "Platform/Dispatch/ThreadPool.hpp"

#include <chrono>
#include <thread>

namespace platform {

ThreadPool& ThreadPool::shared() {
    // Never destroyed: pool threads may still be parked when static objects go.
    static ThreadPool* pool = new ThreadPool();
    return *pool;
}

void ThreadPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // A notified thread counts in idle_ until it gets the mutex, so the queue length matters: with
    // one parked thread, a second quick submit sees 2 > 1 and starts a thread.
    if (jobs_.size() <= idle_) {
        lock.unlock();
        available_.notify_one();
        return;
    }
    if (threads_ < maxThreads) {
        ++threads_;
        std::thread([this] { work(); }).detach();
    }
}

size_t ThreadPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

bool ThreadPool::isIdle() const {
    std::lock_guard lock(mutex_);
    return jobs_.empty() && idle_ == threads_;
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (jobs_.empty()) {
            ++idle_;
            const bool woke = available_.wait_for(lock, std::chrono::seconds(15), [this] { return !jobs_.empty(); });
            --idle_;
            if (!woke) {
                --threads_;
                return;
            }
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // Destroys the job's captures while the mutex is free, as their destructors may call
        // submit().
        job = nullptr;
        lock.lock();
    }
}

}  // namespace platform
