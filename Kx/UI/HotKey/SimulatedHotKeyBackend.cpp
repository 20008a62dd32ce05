/*
 * Keeps registrations in a mutex-guarded map and lets press() and release() call the matching
 * handlers synchronously on the caller's thread through deliver().
 */
#include "Kx/UI/HotKey/SimulatedHotKeyBackend.hpp"

namespace kx {

std::optional<HotKeyBackend::RegistrationId> SimulatedHotKeyBackend::registerHotKey(const Shortcut& shortcut,
                                                                                     Handler handler) {
    std::lock_guard lock(mutex_);
    // Ids only count up and are not reused, so walking the map by id yields registration order. No
    // combination is refused, not even one already registered.
    const RegistrationId id = nextId_++;
    registrations_.emplace(id, Registration{shortcut, std::move(handler)});
    return id;
}

void SimulatedHotKeyBackend::unregisterHotKey(RegistrationId id) {
    std::lock_guard lock(mutex_);
    // An unknown or already removed id is ignored.
    registrations_.erase(id);
}

size_t SimulatedHotKeyBackend::press(const Shortcut& shortcut) { return deliver(shortcut, true); }

size_t SimulatedHotKeyBackend::release(const Shortcut& shortcut) { return deliver(shortcut, false); }

std::vector<Shortcut> SimulatedHotKeyBackend::registeredShortcuts() const {
    std::lock_guard lock(mutex_);
    std::vector<Shortcut> shortcuts;
    for (const auto& [id, registration] : registrations_) {
        shortcuts.push_back(registration.shortcut);
    }
    return shortcuts;
}

// Works on a snapshot: a handler unregistered by an earlier one in the same pass is still called,
// and a newly registered one waits for the next event. Key and modifiers must both match exactly.
size_t SimulatedHotKeyBackend::deliver(const Shortcut& shortcut, bool pressed) {
    // Handlers run unlocked: one may register or unregister hot keys.
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, registration] : registrations_) {
            if (registration.shortcut == shortcut) {
                handlers.push_back(registration.handler);
            }
        }
    }
    for (const auto& handler : handlers) {
        handler(pressed);
    }
    return handlers.size();
}

}  // namespace kx
