/*
 * Runs a stored block unless it was cancelled; perform checks the flag once, so cancelling during
 * the call changes nothing.
 */
#include "Platform/Dispatch/DispatchWorkItem.hpp"

namespace platform {

std::shared_ptr<DispatchWorkItem> DispatchWorkItem::create(std::function<void()> block) {
    return std::make_shared<DispatchWorkItem>(std::move(block));
}

DispatchWorkItem::DispatchWorkItem(std::function<void()> block) : block_(std::move(block)) {}

void DispatchWorkItem::perform() {
    if (!isCancelled() && block_) {
        block_();
    }
}

}  // namespace platform
