/*
 * Keeps one options source for the whole process behind a mutex, and puts an empty one in place
 * when none is set, so shared() does not return null.
 */
#include "Tovo/Sources/DeviceInfoOptionsSource.hpp"

#include <mutex>

namespace tovo {

namespace {

// Inherits the base answers: no global, stored or default options.
class EmptySource final : public DeviceInfoOptionsSource {};

std::mutex& sourceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<DeviceInfoOptionsSource>& installed() {
    static std::shared_ptr<DeviceInfoOptionsSource> source;
    return source;
}

}  // namespace

std::shared_ptr<DeviceInfoOptionsSource> DeviceInfoOptionsSource::shared() {
    std::lock_guard lock(sourceMutex());
    if (!installed()) {
        installed() = std::make_shared<EmptySource>();
    }
    return installed();
}

void DeviceInfoOptionsSource::setShared(std::shared_ptr<DeviceInfoOptionsSource> source) {
    std::lock_guard lock(sourceMutex());
    installed() = std::move(source);
}

}  // namespace tovo
