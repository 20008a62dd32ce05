/*
 * Keeps the one process-wide stack behind a mutex and builds a simulated world the first time it
 * is asked for with none installed.
 */
#include "Platform/BleStack/BleStack.hpp"

#include "Platform/BleStack/SimulatedBleWorld.hpp"

#include <mutex>

namespace platform {
namespace {

std::mutex& stackMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<BleStack>& installedStack() {
    static std::shared_ptr<BleStack> stack;
    return stack;
}

} // namespace

std::shared_ptr<BleStack> BleStack::current() {
    std::lock_guard lock(stackMutex());
    auto& stack = installedStack();
    if (!stack) {
        stack = SimulatedBleWorld::create(BleManagerState::poweredOn);
    }
    // Copied while the lock is held, so the caller's stack outlives a later setCurrent().
    return stack;
}

void BleStack::setCurrent(std::shared_ptr<BleStack> stack) {
    std::lock_guard lock(stackMutex());
    installedStack() = std::move(stack);
}

} // namespace platform
