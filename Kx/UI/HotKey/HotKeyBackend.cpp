/*
 * Keeps the process-wide backend behind a mutex and falls back to one shared unavailable backend
 * while none is installed.
 */
#include "Kx/UI/HotKey/HotKeyBackend.hpp"

#include "Kx/UI/HotKey/UnavailableHotKeyBackend.hpp"

#include <mutex>

namespace kx {

namespace {

std::mutex currentMutex;

std::shared_ptr<HotKeyBackend>& installed() {
    static std::shared_ptr<HotKeyBackend> backend;
    return backend;
}

const std::shared_ptr<HotKeyBackend>& unavailable() {
    static const std::shared_ptr<HotKeyBackend> backend = std::make_shared<UnavailableHotKeyBackend>();
    return backend;
}

}  // namespace

std::shared_ptr<HotKeyBackend> HotKeyBackend::current() {
    std::lock_guard lock(currentMutex);
    return installed() ? installed() : unavailable();
}

// Objects that already obtained the previous backend keep it alive and go on using it; only later
// current() calls see the new one.
void HotKeyBackend::setCurrent(std::shared_ptr<HotKeyBackend> backend) {
    std::lock_guard lock(currentMutex);
    installed() = std::move(backend);
}

}  // namespace kx
