/*
 * Holds the process-wide Bluetooth backend behind a mutex and creates a simulated one on first use
 * when none is set.
 */
#include "Platform/RfcommStack/RfcommStack.hpp"

#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"

#include <mutex>

namespace platform {

namespace {
std::mutex currentMutex;
std::shared_ptr<RfcommStack> currentStack;
// Kept apart from currentStack, which current() also fills with the default, so a non-null pointer
// does not prove an installation.
bool installed = false;
} // namespace

std::shared_ptr<RfcommStack> RfcommStack::current() {
    std::lock_guard lock(currentMutex);
    if (!currentStack) {
        currentStack = std::make_shared<SimulatedRfcommStack>();
    }
    return currentStack;
}

void RfcommStack::setCurrent(std::shared_ptr<RfcommStack> stack) {
    std::lock_guard lock(currentMutex);
    installed = stack != nullptr;
    currentStack = std::move(stack);
}

bool RfcommStack::hasInstalledBackend() {
    std::lock_guard lock(currentMutex);
    return installed;
}

} // namespace platform
