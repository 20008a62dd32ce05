/*
 * Runs a closure on a dispatch queue after a delay, held in a work item that cancel() and the
 * destructor both cancel.
 */
#include "Kx/CarrowinFoundation/TimeoutHandler.hpp"

namespace carrowin {

std::shared_ptr<TimeoutHandler> TimeoutHandler::create(double timeout, std::shared_ptr<platform::DispatchQueue> queue,
                                                       std::function<void()> closure) {
    return std::make_shared<TimeoutHandler>(timeout, std::move(queue), std::move(closure));
}

TimeoutHandler::TimeoutHandler(double timeout, std::shared_ptr<platform::DispatchQueue> queue,
                               std::function<void()> closure)
    : work_(platform::DispatchWorkItem::create(std::move(closure))) {
    // A null queue means the main queue, so callers without a queue of their own may pass nullptr.
    if (!queue) {
        queue = platform::DispatchQueue::main();
    }
    queue->asyncAfter(timeout, work_);
}

TimeoutHandler::~TimeoutHandler() { work_->cancel(); }

void TimeoutHandler::cancel() { work_->cancel(); }

}  // namespace carrowin
