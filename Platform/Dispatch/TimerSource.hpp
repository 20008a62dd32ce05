#pragma once

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class DispatchQueue;

// A one-shot or repeating timer whose handler runs on a queue. It stops when
// cancelled or when its last owner lets it go.
class TimerSource : public std::enable_shared_from_this<TimerSource> {
public:
    static std::shared_ptr<TimerSource> create(std::shared_ptr<DispatchQueue> queue);
    ~TimerSource();

    // First fire `delay` seconds from now, then every `interval` seconds when
    // interval > 0. Calling it again re-arms the timer.
    void schedule(double delay, double interval = 0);
    void setEventHandler(std::function<void()> handler);
    void setCancelHandler(std::function<void()> handler);
    void resume();
    void cancel();
    bool isCancelled() const;

private:
    explicit TimerSource(std::shared_ptr<DispatchQueue> queue);
    void armLocked(double deadline);
    void fired(uint64_t generation, double deadline);

    const std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::function<void()> handler_;
    std::function<void()> cancelHandler_;
    std::shared_ptr<Clock> clock_;
    Clock::TimerId timer_ = 0;
    uint64_t generation_ = 0;
    double delay_ = -1;
    double interval_ = 0;
    bool resumed_ = false;
    bool cancelled_ = false;
    // Deliveries of firings that have not run yet; cancelling the source (or
    // its going) cancels them, so it leaves no work on its queue.
    std::vector<std::weak_ptr<DispatchWorkItem>> deliveries_;
    void cancelDeliveries();
};

}  // namespace platform
