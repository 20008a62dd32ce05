/*
 * Turns clock timers into handler calls on a queue. schedule() records the timing, resume() starts
 * it, and armLocked() registers a clock timer whose callback, fired(), re-arms a repeating source
 * and queues a delivery. mutex_ guards the changing state, while handlers run outside it. Clock
 * callbacks and deliveries hold weak references, so a pending firing does not keep the source
 * alive.
 */
#include "Platform/Dispatch/TimerSource.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

namespace platform {

std::shared_ptr<TimerSource> TimerSource::create(std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<TimerSource>(new TimerSource(std::move(queue)));
}

TimerSource::TimerSource(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

TimerSource::~TimerSource() {
    if (clock_ && timer_ != 0) {
        clock_->unschedule(timer_);
    }
    cancelDeliveries();
}

// Takes mutex_ itself, so callers must not hold it. The list is swapped out first so that the
// items are cancelled without the lock.
void TimerSource::cancelDeliveries() {
    std::vector<std::weak_ptr<DispatchWorkItem>> deliveries;
    {
        std::lock_guard lock(mutex_);
        deliveries.swap(deliveries_);
    }
    for (auto& weak : deliveries) {
        if (auto delivery = weak.lock()) {
            delivery->cancel();
        }
    }
}

void TimerSource::schedule(double delay, double interval) {
    std::lock_guard lock(mutex_);
    delay_ = delay < 0 ? 0 : delay;
    interval_ = interval > 0 ? interval : 0;
    // Before resume() only the values are kept, and the delay then counts from resume().
    if (resumed_ && !cancelled_) {
        auto clock = Clock::current();
        if (clock != clock_) {
            // The pending timer's id means something only to its own clock:
            // handed to another one it would cancel someone else's timer.
            if (clock_ && timer_ != 0) {
                clock_->unschedule(timer_);
            }
            timer_ = 0;
            clock_ = std::move(clock);
        }
        armLocked(clock_->now() + delay_);
    }
}

void TimerSource::setEventHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void TimerSource::setCancelHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    cancelHandler_ = std::move(handler);
}

void TimerSource::resume() {
    std::lock_guard lock(mutex_);
    if (resumed_ || cancelled_) {
        return;
    }
    resumed_ = true;
    // delay_ stays -1 until schedule() is called; if that comes after resume(), schedule() does
    // the arming itself.
    if (delay_ >= 0) {
        clock_ = Clock::current();
        armLocked(clock_->now() + delay_);
    }
}

void TimerSource::armLocked(double deadline) {
    if (timer_ != 0) {
        clock_->unschedule(timer_);
    }
    // A callback that has already started may be waiting for mutex_ while the timer is re-armed;
    // its older generation makes fired() drop it.
    const uint64_t generation = ++generation_;
    std::weak_ptr<TimerSource> weak = weak_from_this();
    timer_ = clock_->schedule(deadline, [weak, generation, deadline] {
        if (auto self = weak.lock()) {
            self->fired(generation, deadline);
        }
    });
}

void TimerSource::fired(uint64_t generation, double deadline) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || generation != generation_) {
            return;
        }
        timer_ = 0;
        if (interval_ > 0) {
            // Counting from the deadline avoids drift, and a late firing skips missed ticks. With
            // deadline 10 and interval 2, a firing at 10.5 arms 12, but one at 13 arms 15.
            double next = deadline + interval_;
            const double current = clock_->now();
            if (next <= current) {
                next = current + interval_;
            }
            armLocked(next);
        }
    }
    std::weak_ptr<TimerSource> weak = weak_from_this();
    auto delivery = DispatchWorkItem::create([weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        std::function<void()> handler;
        {
            std::lock_guard lock(self->mutex_);
            if (self->cancelled_) {
                return;
            }
            // Read at delivery time, so a handler set after the firing still applies, and copied
            // so that it runs unlocked and may call cancel() or schedule().
            handler = self->handler_;
        }
        if (handler) {
            handler();
        }
    });
    {
        std::lock_guard lock(mutex_);
        // cancel() may have run since the first check. It sets cancelled_ before emptying the
        // list, so a delivery is either dropped here or found there.
        if (cancelled_) {
            return;
        }
        std::erase_if(deliveries_, [](const auto& weak) { return weak.expired(); });
        deliveries_.push_back(delivery);
    }
    queue_->async(std::move(delivery));
}

void TimerSource::cancel() {
    std::function<void()> cancelHandler;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        if (clock_ && timer_ != 0) {
            clock_->unschedule(timer_);
            timer_ = 0;
        }
        cancelHandler = std::move(cancelHandler_);
        handler_ = nullptr;
    }
    cancelDeliveries();
    if (cancelHandler) {
        queue_->async(std::move(cancelHandler));
    }
}

bool TimerSource::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

}  // namespace platform
