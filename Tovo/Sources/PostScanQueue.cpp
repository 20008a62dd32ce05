/*
 * Collects pairs of scan and device behind a mutex and hands them over from a repeating timer on
 * the main queue. Adding a pair only appends and counts, so a posting thread does not wait for a
 * delivery to finish. Each tick empties the deque through the delivery callback, or through the
 * shared manager delegate when no callback was given.
 */
#include "Tovo/Sources/PostScanQueue.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/TimerSource.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"

namespace tovo {

std::shared_ptr<PostScanQueue> PostScanQueue::create(Delivery deliver) {
    std::shared_ptr<PostScanQueue> queue(new PostScanQueue(std::move(deliver)));
    queue->postScansTimer_ = platform::TimerSource::create(platform::DispatchQueue::main());
    std::weak_ptr<PostScanQueue> weakQueue = queue;
    // The queue owns the timer, so the handler holds it weakly: a strong pointer here would close
    // a cycle and keep the destructor, which cancels the timer, from running.
    queue->postScansTimer_->setEventHandler([weakQueue] {
        if (auto self = weakQueue.lock()) {
            self->drainPostScans();
        }
    });
    queue->postScansTimer_->schedule(0.1, 0.1);
    queue->postScansTimer_->resume();
    return queue;
}

PostScanQueue::PostScanQueue(Delivery deliver) : deliver_(std::move(deliver)) {}

PostScanQueue::~PostScanQueue() {
    if (postScansTimer_) {
        postScansTimer_->cancel();
    }
}

void PostScanQueue::add(std::shared_ptr<Scan> scan, std::shared_ptr<Device> device) {
    std::lock_guard lock(mutex_);
    // Counts the pairs ever added; draining lowers pendingCount() but not this.
    ++scansCounter_;
    postScans_.emplace_back(std::move(scan), std::move(device));
}

int64_t PostScanQueue::scansCounter() const {
    std::lock_guard lock(mutex_);
    return scansCounter_;
}

size_t PostScanQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return postScans_.size();
}

void PostScanQueue::drainPostScans() {
    // The hand-over runs outside the lock, so a scan posted meanwhile (also
    // by an observer on this thread) is queued at once and delivered by this
    // same tick, after the ones before it.
    while (true) {
        std::pair<std::shared_ptr<Scan>, std::shared_ptr<Device>> pair;
        {
            std::lock_guard lock(mutex_);
            if (postScans_.empty()) {
                return;
            }
            pair = std::move(postScans_.front());
            postScans_.pop_front();
        }
        if (deliver_) {
            deliver_(pair.first, pair.second);
        } else {
            DeviceManagerDelegate::shared()->postReceived(pair.first, pair.second);
        }
    }
}

}  // namespace tovo
