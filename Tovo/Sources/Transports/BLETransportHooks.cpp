/*
 * Keeps the one process-wide hooks object behind a mutex, making the default lazily on the first
 * shared() and again after a null setShared(); callers hold their own shared_ptr, so a replacement
 * can't destroy hooks still in use.
 */
#include "Tovo/Sources/Transports/BLETransportHooks.hpp"

#include <mutex>

namespace tovo {

namespace {

class DefaultHooks final : public BLETransportHooks {};

std::mutex& hooksMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<BLETransportHooks>& installed() {
    static std::shared_ptr<BLETransportHooks> hooks;
    return hooks;
}

}  // namespace

std::shared_ptr<BLETransportHooks> BLETransportHooks::shared() {
    std::lock_guard lock(hooksMutex());
    if (!installed()) {
        installed() = std::make_shared<DefaultHooks>();
    }
    return installed();
}

void BLETransportHooks::setShared(std::shared_ptr<BLETransportHooks> hooks) {
    std::lock_guard lock(hooksMutex());
    installed() = std::move(hooks);
}

}  // namespace tovo
