#pragma once

#include "Kx/UI/HotKey/HotKeyBackend.hpp"

#include <memory>
#include <string>

namespace kx {

// Global hot keys on an X display: each combination is a passive key grab on
// the root window, made on a connection of our own whose events are read on
// the main queue. The grab is repeated with the Caps Lock and Num Lock masks
// so a hot key still fires while either lock is on.
class X11HotKeyBackend final : public HotKeyBackend {
public:
    // None when the display cannot be opened. An empty name means $DISPLAY.
    static std::shared_ptr<X11HotKeyBackend> create(const std::string& displayName = {});
    ~X11HotKeyBackend() override;

    std::optional<RegistrationId> registerHotKey(const Shortcut& shortcut, Handler handler) override;
    void unregisterHotKey(RegistrationId id) override;

private:
    struct Connection;
    explicit X11HotKeyBackend(std::shared_ptr<Connection> connection);

    std::shared_ptr<Connection> connection_;
};

}  // namespace kx
