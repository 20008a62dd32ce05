#pragma once

#include "Kx/UI/RestorableWindowController.hpp"
#include "Tovo/Sources/WindowControllerHandle.hpp"

#include <QPointer>

#include <memory>

namespace tovo {

// The manager's handle of one of the framework's windows: it owns the window
// controller, which may also go away with Qt before the handle does.
class RestorableWindowHandle : public WindowControllerHandle {
public:
    explicit RestorableWindowHandle(std::unique_ptr<kx::RestorableWindowController> controller);
    ~RestorableWindowHandle() override;

    void showWindow() override;
    bool isWindowVisible() const override;
    void close() override;
    kx::RestorableWindowController* controller() const { return controller_.data(); }

    // The controller of a handle made here, when it is a T.
    template <class T>
    static T* controllerOf(const std::shared_ptr<WindowControllerHandle>& handle) {
        auto* made = dynamic_cast<RestorableWindowHandle*>(handle.get());
        return made ? qobject_cast<T*>(made->controller()) : nullptr;
    }

private:
    QPointer<kx::RestorableWindowController> controller_;
};

}  // namespace tovo
