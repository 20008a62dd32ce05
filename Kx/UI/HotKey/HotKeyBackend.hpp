#pragma once

#include "Kx/UI/HotKey/Shortcut.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kx {

// Where hot keys are registered: the desktop's global key grabs in the
// application, a simulated keyboard in tests, nothing where neither exists.
class HotKeyBackend {
public:
    // true on a press, false on a release; may be called on any thread.
    using Handler = std::function<void(bool pressed)>;
    using RegistrationId = uint64_t;

    virtual ~HotKeyBackend() = default;
    HotKeyBackend(const HotKeyBackend&) = delete;
    HotKeyBackend& operator=(const HotKeyBackend&) = delete;

    // None when the combination cannot be had (no keyboard access, a key
    // the keyboard lacks, taken by another program). Several registrations
    // of one combination are all called.
    virtual std::optional<RegistrationId> registerHotKey(const Shortcut& shortcut, Handler handler) = 0;
    // Stops further calls of the handler; one already under way on another
    // thread may still finish.
    virtual void unregisterHotKey(RegistrationId id) = 0;

    // The process's backend; a no-op one until the application installs
    // another. nullptr puts the no-op one back.
    static std::shared_ptr<HotKeyBackend> current();
    static void setCurrent(std::shared_ptr<HotKeyBackend> backend);

protected:
    HotKeyBackend() = default;
};

}  // namespace kx
