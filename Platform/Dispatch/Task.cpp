/*
 * Lets a sleeping coroutine be woken by its timer or by a cancel, whichever comes first. suspend()
 * gives both a shared flag, and the one that sets it first resumes the coroutine, since resuming
 * twice would be undefined. The cancellation object holds the wake-up until await_resume() clears
 * it.
 */
#include "Platform/Dispatch/Task.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <cmath>
#include <cstdio>

namespace platform {

void TaskCancellation::cancel() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex that setHandler() checks under, so a handler is either installed in
        // time to be run here or refused.
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) {
            return;
        }
        handler = std::move(handler_);
    }
    if (handler) {
        // Called after unlocking, since the handler may lead to clearHandler(), which takes the
        // same mutex.
        handler();
    }
}

bool TaskCancellation::setHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    if (isCancelled()) {
        return false;
    }
    handler_ = std::move(handler);
    return true;
}

void TaskCancellation::clearHandler() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
}

namespace {

void reportCancelledSleep() {
    std::printf("Sleep exception: CancellationError()\n");
    std::fflush(stdout);
}

// Largest pause the platform's sleep takes: 2^64 - 1 nanoseconds.
constexpr double maxSleepSeconds = 18446744073.709551615;

}  // namespace

bool SleepAwaiter::suspend(std::coroutine_handle<> handle, std::shared_ptr<TaskCancellation> cancellation) {
    if (cancellation && cancellation->isCancelled()) {
        reportCancelledSleep();
        return false;
    }
    double delay = seconds;
    if (std::isnan(delay) || delay < 0) {
        delay = 0;
    } else if (delay > maxSleepSeconds) {
        delay = maxSleepSeconds;
    }
    auto queue = DispatchQueue::currentQueue();
    if (!queue) {
        queue = DispatchQueue::global();
    }
    struct State {
        std::atomic<bool> resumed{false};
    };
    auto state = std::make_shared<State>();
    auto timer = DispatchWorkItem::create([state, handle] {
        if (!state->resumed.exchange(true)) {
            handle.resume();
        }
    });
    cancellation_ = cancellation;
    if (cancellation) {
        const bool installed = cancellation->setHandler([state, timer, queue, handle] {
            if (!state->resumed.exchange(true)) {
                timer->cancel();
                reportCancelledSleep();
                // Queued, so the coroutine goes on on its own queue and not inside the caller of
                // cancel().
                queue->async([handle] { handle.resume(); });
            }
        });
        // The cancel came after the check at the top; returning false goes on without suspending.
        if (!installed) {
            reportCancelledSleep();
            return false;
        }
    }
    // Once the handler is installed a cancel may resume the coroutine and end this awaiter, so
    // only locals are used here.
    queue->asyncAfter(delay, timer);
    return true;
}

void SleepAwaiter::await_resume() noexcept {
    if (cancellation_) {
        cancellation_->clearHandler();
    }
}

}  // namespace platform
