#pragma once

#include "Kx/UI/HotKey/HotKeyBackend.hpp"

#include <atomic>

namespace kx {

// Stands in where the desktop offers no global key grabs (no X display,
// headless runs): every registration is refused, and the first one says so
// in the log.
class UnavailableHotKeyBackend final : public HotKeyBackend {
public:
    static constexpr const char* unavailableMessage = "[kx] global hot keys are not available on this desktop";

    std::optional<RegistrationId> registerHotKey(const Shortcut& shortcut, Handler handler) override;
    void unregisterHotKey(RegistrationId id) override;

private:
    std::atomic<bool> logged_{false};
};

}  // namespace kx
