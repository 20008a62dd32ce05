/*
 * Turns the readiness of a descriptor into one work item at a time on a queue. resume() registers
 * the descriptor, ready() queues a delivery, and the delivery runs the event handler and then
 * watches again, parks the source or hands on the cancel handler. The flags that decide this are
 * guarded by the mutex, while both handlers run without it and so may call back into the source.
 */
#include "Platform/Dispatch/ReadSource.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/IoWatcher.hpp"

#include <sys/ioctl.h>

namespace platform {

std::shared_ptr<ReadSource> ReadSource::create(int fd, std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<ReadSource>(new ReadSource(fd, std::move(queue)));
}

ReadSource::ReadSource(int fd, std::shared_ptr<DispatchQueue> queue) : fd_(fd), queue_(std::move(queue)) {}

// Dropping a source that was not cancelled ends the watch and the queued delivery but does not run
// the cancel handler. An owner that closes the descriptor there must call cancel() first.
ReadSource::~ReadSource() {
    uint64_t registration;
    std::shared_ptr<DispatchWorkItem> delivery;
    {
        std::lock_guard lock(mutex_);
        registration = cancelled_ ? 0 : registration_;
        delivery = delivery_.lock();
    }
    if (registration != 0) {
        IoWatcher::shared().remove(registration);
    }
    if (delivery) {
        delivery->cancel();
    }
}

void ReadSource::setEventHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void ReadSource::setCancelHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    cancelHandler_ = std::move(handler);
}

void ReadSource::resume() {
    uint64_t registration;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return;
        }
        if (resumed_) {
            suspended_ = false;
            if (!parked_) {
                // A handler still running watches the descriptor again itself.
                return;
            }
            parked_ = false;
        } else {
            resumed_ = true;
            // Registered with the mutex held, so a readiness that arrives at once has to wait in
            // ready() and its delivery then reads the new registration, not 0.
            registration_ = IoWatcher::shared().add(fd_, shared_from_this());
            return;
        }
        registration = registration_;
    }
    IoWatcher::shared().rearm(registration);
}

void ReadSource::suspend() {
    std::lock_guard lock(mutex_);
    // Only the flag changes here. A readiness still to come or already queued runs the handler
    // once more, and the end of that run parks the source.
    suspended_ = true;
}

void ReadSource::ready() {
    // A queued delivery does not keep the source alive, but a running one does: the locked pointer
    // holds it until the steps after the handler are done, even if the handler drops the last
    // other reference.
    std::weak_ptr<ReadSource> weak = weak_from_this();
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
            self->running_ = true;
            // Copied, so that setEventHandler() or cancel() may replace the member while the copy
            // runs.
            handler = self->handler_;
        }
        if (handler) {
            handler();
        }
        std::function<void()> cancelHandler;
        bool watch;
        uint64_t registration;
        {
            std::lock_guard lock(self->mutex_);
            self->running_ = false;
            if (self->cancelled_) {
                cancelHandler = std::move(self->cancelHandler_);
            }
            // Read together under one lock, so a resume() comes either before, and this run
            // watches again, or after, and finds the source parked and does so itself.
            watch = !self->cancelled_ && !self->suspended_;
            self->parked_ = !self->cancelled_ && self->suspended_;
            registration = self->registration_;
        }
        if (cancelHandler) {
            self->queue_->async(std::move(cancelHandler));
        } else if (watch) {
            IoWatcher::shared().rearm(registration);
        }
    });
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return;
        }
        delivery_ = delivery;
    }
    queue_->async(std::move(delivery));
}

void ReadSource::cancel() {
    std::function<void()> cancelHandler;
    std::shared_ptr<DispatchWorkItem> delivery;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        // Unwatched before the lock goes: a handler running now hands the
        // cancel handler on as it ends, and once that has closed the
        // descriptor its number may be watched again for another source.
        if (registration_ != 0) {
            IoWatcher::shared().remove(registration_);
        }
        // A cancel from inside the event handler finds running_ set and leaves the cancel handler
        // in place; the delivery queues it after the handler returns. Moving it out on either path
        // means it is queued at most once.
        if (!running_) {
            cancelHandler = std::move(cancelHandler_);
        }
        handler_ = nullptr;
        delivery = delivery_.lock();
    }
    if (delivery) {
        delivery->cancel();
    }
    if (cancelHandler) {
        queue_->async(std::move(cancelHandler));
    }
}

bool ReadSource::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

size_t ReadSource::bytesAvailable() const {
    int available = 0;
    if (::ioctl(fd_, FIONREAD, &available) != 0 || available < 0) {
        return 0;
    }
    return static_cast<size_t>(available);
}

}  // namespace platform
