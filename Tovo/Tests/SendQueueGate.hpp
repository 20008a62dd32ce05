#pragma once

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace tovo::testing {

// Keeps a transport's send queue busy, as a write still under way would,
// until `behind` blocks wait on the queue or open() is called. Sends made
// meanwhile stay queued, so a test sees whether a later step lets them out
// first, however the pool's threads are scheduled.
class SendQueueGate {
public:
    SendQueueGate(const std::shared_ptr<platform::DispatchQueue>& queue, size_t behind) {
        std::weak_ptr<platform::DispatchQueue> weakQueue = queue;
        queue->async([state = state_, weakQueue, behind] {
            {
                std::lock_guard lock(state->mutex);
                state->started = true;
            }
            state->changed.notify_all();
            while (!state->opened.load()) {
                auto held = weakQueue.lock();
                if (!held || held->pendingCount() >= behind) {
                    return;
                }
                std::this_thread::yield();
            }
        });
        // Once it runs, what the test queues next waits behind it and counts.
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->started; });
    }
    ~SendQueueGate() { open(); }
    SendQueueGate(const SendQueueGate&) = delete;
    SendQueueGate& operator=(const SendQueueGate&) = delete;

    void open() { state_->opened.store(true); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        std::atomic<bool> opened{false};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tovo::testing
