/*
 * Holds one process-wide delegate behind a mutex. Callers get their own shared_ptr, so a delegate
 * they fetched stays alive after setShared() replaces it.
 */
#include "Tovo/Sources/DeviceManagerDelegate.hpp"

#include <mutex>

namespace tovo {

namespace {
std::mutex sharedMutex;
// Null until setShared() and again after setShared(nullptr).
std::shared_ptr<DeviceManagerDelegate> registered;
}  // namespace

std::shared_ptr<DeviceManagerDelegate> DeviceManagerDelegate::shared() {
    static const auto fallback = std::make_shared<DeviceManagerDelegate>();
    std::lock_guard lock(sharedMutex);
    return registered ? registered : fallback;
}

void DeviceManagerDelegate::setShared(std::shared_ptr<DeviceManagerDelegate> delegate) {
    std::lock_guard lock(sharedMutex);
    registered = std::move(delegate);
}

}  // namespace tovo
