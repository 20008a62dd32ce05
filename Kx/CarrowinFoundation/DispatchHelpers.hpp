#pragma once

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace carrowin {

using platform::DispatchQueue;

// Runs the block on the main thread and waits for it: at once when the caller
// is on the main thread (no hop through the queue), else through the main
// queue. The block's value and exceptions reach the caller.
template <class F>
auto safeMainSync(F&& block) -> std::invoke_result_t<F&> {
    if (DispatchQueue::isMainThread()) {
        return block();
    }
    return DispatchQueue::main()->sync(std::forward<F>(block));
}

// Runs the block once, `delay` seconds from now: on the main queue when called
// on the main thread, else on the user-interactive global queue.
void after(double delay, std::function<void()> block);
// Runs the block once on `queue`, `delay` seconds from now.
void after(const std::shared_ptr<DispatchQueue>& queue, double delay, std::function<void()> block);

// Runs the block synchronously on the queue, or on the calling thread when
// there is none.
void syncBackgroundTask(const std::shared_ptr<DispatchQueue>& queue, const std::function<void()>& block);
// As syncBackgroundTask, handing the block a completion that does nothing;
// returns when the block returns.
void asyncBackgroundTask(const std::shared_ptr<DispatchQueue>& queue,
                         const std::function<void(std::function<void()>)>& block);

// Queue detection: the main and global queues are known from the first use on;
// other queues once registered.
void registerDetection(const std::shared_ptr<DispatchQueue>& queue);
std::shared_ptr<DispatchQueue> currentDetectedQueue();
std::optional<std::string> currentQueueLabel();

}  // namespace carrowin
