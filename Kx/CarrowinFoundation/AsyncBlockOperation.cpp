/*
 * Runs a block as an operation that stays executing until complete is called, and reports its
 * state to an observer. Both setters go through change, which ignores a value that is already set
 * and otherwise notifies around the store.
 */
#include "Kx/CarrowinFoundation/AsyncBlockOperation.hpp"

namespace carrowin {

std::shared_ptr<AsyncBlockOperation> AsyncBlockOperation::create(Block block) {
    return std::make_shared<AsyncBlockOperation>(std::move(block));
}

AsyncBlockOperation::AsyncBlockOperation(Block block) : block_(std::move(block)) {}

void AsyncBlockOperation::start() {
    setExecuting(true);
    if (block_) {
        block_(*this);
        return;
    }
    // With no block nothing would call complete, so the operation ends itself here.
    setExecuting(false);
    setFinished(true);
}

void AsyncBlockOperation::complete() {
    setExecuting(false);
    setFinished(true);
}

void AsyncBlockOperation::setExecuting(bool value) { change("isExecuting", executing_, value); }

void AsyncBlockOperation::setFinished(bool value) { change("isFinished", finished_, value); }

void AsyncBlockOperation::change(const char* key, std::atomic<bool>& field, bool value) {
    if (field.load() == value) {
        return;
    }
    if (observer_) {
        observer_(key, true);
    }
    field.store(value);
    if (observer_) {
        observer_(key, false);
    }
}

}  // namespace carrowin
