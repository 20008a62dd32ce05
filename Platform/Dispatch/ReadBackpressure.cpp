/*
 * Adds each chunk to a counter and queues a main-queue block that subtracts the same amount, so
 * the counter shows how far that queue lags. handedOn() sets the stop flag above the limit, and
 * taken() clears it and calls the resume callback.
 */
#include "Platform/Dispatch/ReadBackpressure.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <utility>

namespace platform {

std::shared_ptr<ReadBackpressure> ReadBackpressure::create(std::function<void()> resume, size_t limit) {
    return std::shared_ptr<ReadBackpressure>(new ReadBackpressure(std::move(resume), limit));
}

ReadBackpressure::ReadBackpressure(std::function<void()> resume, size_t limit)
    : resume_(std::move(resume)),
      limit_(limit) {}

bool ReadBackpressure::handedOn(size_t count) {
    if (count == 0) {
        return isHoldingBack();
    }
    bool stop = false;
    {
        std::lock_guard lock(mutex_);
        inFlight_ += count;
        if (inFlight_ > limit_) {
            holdingBack_ = true;
        }
        stop = holdingBack_;
    }
    // Queued behind whatever the reader's bytes made the main queue do.
    std::weak_ptr<ReadBackpressure> weak = weak_from_this();
    // The weak pointer keeps a queued block from prolonging this object's life.
    DispatchQueue::main()->async([weak, count] {
        if (auto self = weak.lock()) {
            self->taken(count);
        }
    });
    return stop;
}

bool ReadBackpressure::isHoldingBack() const {
    std::lock_guard lock(mutex_);
    return holdingBack_;
}

size_t ReadBackpressure::bytesInFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

void ReadBackpressure::taken(size_t count) {
    {
        std::lock_guard lock(mutex_);
        inFlight_ -= std::min(count, inFlight_);
        // With a limit of 262144 the reader stops above that and resumes at 131072 or less; the
        // gap avoids switching on every chunk.
        if (!holdingBack_ || inFlight_ > limit_ / 2) {
            return;
        }
        holdingBack_ = false;
    }
    // Runs with the mutex released, so the callback may call handedOn() again.
    if (resume_) {
        resume_();
    }
}

} // namespace platform
