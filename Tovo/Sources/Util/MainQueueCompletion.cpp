/*
 * Moves the completion and its result into the queued block, so that both outlive the caller's
 * frame until it runs.
 */
#include "Tovo/Sources/Util/MainQueueCompletion.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

namespace tovo {

void completeOnMain(std::function<void(platform::Result<void>)> complete, platform::Result<void> result) {
    if (!complete) {
        return;
    }
    platform::DispatchQueue::main()->async(
        [complete = std::move(complete), result = std::move(result)] { complete(result); });
}

}  // namespace tovo
