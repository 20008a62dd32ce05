#pragma once

#include "Kx/UI/HotKey/HotKeyBackend.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace kx {

// A keyboard for tests: registrations are kept in memory and a test presses
// and releases a combination by hand.
class SimulatedHotKeyBackend final : public HotKeyBackend {
public:
    std::optional<RegistrationId> registerHotKey(const Shortcut& shortcut, Handler handler) override;
    void unregisterHotKey(RegistrationId id) override;

    // Calls every handler registered for the combination; how many there were.
    size_t press(const Shortcut& shortcut);
    size_t release(const Shortcut& shortcut);
    // In registration order, one entry per registration.
    std::vector<Shortcut> registeredShortcuts() const;

private:
    struct Registration {
        Shortcut shortcut;
        Handler handler;
    };
    size_t deliver(const Shortcut& shortcut, bool pressed);

    mutable std::mutex mutex_;
    std::map<RegistrationId, Registration> registrations_;
    RegistrationId nextId_ = 1;
};

}  // namespace kx
