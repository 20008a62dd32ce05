#include "Platform/AccessoryStack/AccessoryStack.hpp"

#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"

#include <mutex>

namespace platform {

namespace {
std::mutex globalsMutex;
std::shared_ptr<AccessoryStack> currentStack;
std::optional<std::vector<std::string>> declared;
} // namespace

std::optional<std::vector<std::string>> AccessoryStack::declaredProtocols() {
    std::lock_guard lock(globalsMutex);
    return declared;
}

void AccessoryStack::setDeclaredProtocols(std::optional<std::vector<std::string>> protocols) {
    std::lock_guard lock(globalsMutex);
    declared = std::move(protocols);
}

std::shared_ptr<AccessoryStack> AccessoryStack::current() {
    std::lock_guard lock(globalsMutex);
    if (!currentStack) {
        currentStack = std::make_shared<SimulatedAccessoryStack>();
    }
    return currentStack;
}

void AccessoryStack::setCurrent(std::shared_ptr<AccessoryStack> stack) {
    std::lock_guard lock(globalsMutex);
    currentStack = std::move(stack);
}

} // namespace platform
