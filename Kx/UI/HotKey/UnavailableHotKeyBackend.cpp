/*
 * Hands out no registration id, so unregistering has nothing to undo.
 */
#include "Kx/UI/HotKey/UnavailableHotKeyBackend.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"

namespace kx {

std::optional<HotKeyBackend::RegistrationId> UnavailableHotKeyBackend::registerHotKey(const Shortcut&, Handler) {
    // exchange returns the old flag, so one caller logs even under concurrent registration.
    if (!logged_.exchange(true)) {
        KXLOG(unavailableMessage);
    }
    return std::nullopt;
}

void UnavailableHotKeyBackend::unregisterHotKey(RegistrationId) {}

}  // namespace kx
