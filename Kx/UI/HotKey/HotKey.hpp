#pragma once

#include "Kx/UI/HotKey/HotKeyBackend.hpp"
#include "Kx/UI/HotKey/Shortcut.hpp"

#include <functional>
#include <memory>

namespace kx {

// A global key combination, registered with the current backend for as long
// as the object lives. The actions run on the main queue, also while another
// application has the keyboard focus; none runs once the hot key is gone.
class HotKey {
public:
    using Action = std::function<void()>;

    HotKey(Shortcut shortcut, Action keyDown, Action keyUp = nullptr);
    ~HotKey();
    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    const Shortcut& shortcut() const { return shortcut_; }
    // false when the backend refused the combination: it never fires.
    bool isRegistered() const { return registration_.has_value(); }

private:
    struct Actions;

    Shortcut shortcut_;
    std::shared_ptr<Actions> actions_;
    std::shared_ptr<HotKeyBackend> backend_;
    std::optional<HotKeyBackend::RegistrationId> registration_;
};

}  // namespace kx
