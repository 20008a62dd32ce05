/*
 * Holds the process-wide backend and declared protocols, and passes accessory changes on to
 * observers. The two globals share one mutex, while each stack guards its own observer list. A
 * report travels from the backend's thread to the main queue, where the observers are called.
 */
#include "Platform/AccessoryStack/AccessoryStack.hpp"

#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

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
    // Made on first use, and again after setCurrent(nullptr).
    if (!currentStack) {
        currentStack = std::make_shared<SimulatedAccessoryStack>();
    }
    return currentStack;
}

void AccessoryStack::setCurrent(std::shared_ptr<AccessoryStack> stack) {
    std::lock_guard lock(globalsMutex);
    currentStack = std::move(stack);
}

std::shared_ptr<void> AccessoryStack::observeAccessories(Observer observer) {
    // The token owns the observer and the list holds just a weak reference, so dropping the token
    // is all it takes to unsubscribe.
    auto token = std::make_shared<Observer>(std::move(observer));
    std::lock_guard lock(observersMutex_);
    // Entries of released tokens are cleared out here, on the next registration.
    std::erase_if(observers_, [](const auto& entry) { return entry.expired(); });
    observers_.push_back(token);
    return token;
}

void AccessoryStack::reportChange(Change change, const Accessory& accessory) {
    std::vector<std::weak_ptr<Observer>> observers;
    {
        std::lock_guard lock(observersMutex_);
        observers = observers_;
    }
    // The block carries copies and not the stack itself, so it can still run after the stack is
    // gone. No lock is held during the calls, so an observer may register another; that one does
    // not get this report.
    DispatchQueue::main()->async([observers = std::move(observers), change, accessory] {
        for (const auto& weak : observers) {
            // Looked at only now: a token released before delivery stops it.
            if (auto observer = weak.lock()) {
                (*observer)(change, accessory);
            }
        }
    });
}

} // namespace platform
