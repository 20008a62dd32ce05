#include "Kx/UI/HotKey/HotKey.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <atomic>

namespace kx {

// Shared with the queued blocks, which may outlive the hot key: they check
// `alive` on the main queue before running an action.
struct HotKey::Actions {
    Action keyDown;
    Action keyUp;
    std::atomic<bool> alive{true};
};

HotKey::HotKey(Shortcut shortcut, Action keyDown, Action keyUp)
    : shortcut_(shortcut),
      actions_(std::make_shared<Actions>()),
      backend_(HotKeyBackend::current()) {
    actions_->keyDown = std::move(keyDown);
    actions_->keyUp = std::move(keyUp);
    std::weak_ptr<Actions> weakActions = actions_;
    registration_ = backend_->registerHotKey(shortcut_, [weakActions](bool pressed) {
        auto actions = weakActions.lock();
        if (!actions || !(pressed ? actions->keyDown : actions->keyUp)) {
            return;
        }
        platform::DispatchQueue::main()->async([actions, pressed] {
            if (!actions->alive.load()) {
                return;
            }
            const Action& action = pressed ? actions->keyDown : actions->keyUp;
            action();
        });
    });
}

HotKey::~HotKey() {
    actions_->alive.store(false);
    if (registration_) {
        backend_->unregisterHotKey(*registration_);
    }
}

}  // namespace kx
