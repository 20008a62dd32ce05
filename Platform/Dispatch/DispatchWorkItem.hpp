#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

// A block that can be cancelled until it starts.
class DispatchWorkItem {
public:
    static std::shared_ptr<DispatchWorkItem> create(std::function<void()> block);

    explicit DispatchWorkItem(std::function<void()> block);

    // Runs the block unless the item was cancelled before.
    void perform();
    // The block will not run if it has not started yet; a running block goes on.
    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    std::function<void()> block_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace platform
