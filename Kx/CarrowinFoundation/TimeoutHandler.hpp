#pragma once

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>

namespace carrowin {

// A one-shot time-out. Cancelled by cancel() or when the last reference goes,
// so an owner re-arms by storing a new handler. The closure does not keep the
// handler alive; capture the owner weakly in it.
class TimeoutHandler {
public:
    static std::shared_ptr<TimeoutHandler> create(double timeout, std::shared_ptr<platform::DispatchQueue> queue,
                                                  std::function<void()> closure);
    TimeoutHandler(double timeout, std::shared_ptr<platform::DispatchQueue> queue, std::function<void()> closure);
    virtual ~TimeoutHandler();
    TimeoutHandler(const TimeoutHandler&) = delete;
    TimeoutHandler& operator=(const TimeoutHandler&) = delete;

    virtual void cancel();
    bool isCancelled() const { return work_->isCancelled(); }

private:
    std::shared_ptr<platform::DispatchWorkItem> work_;
};

}  // namespace carrowin
