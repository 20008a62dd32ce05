/*
 * Hosts the device manager's content widget as a window and holds its closing back while a
 * question about unsaved option edits is open. A Close event reaches eventFilter, which consults
 * windowShouldClose and either passes the event on or swallows it. In the second case the answer's
 * callback closes the window again with closingAfterAnswer_ set, so the event gets through. The
 * manager is held weakly, and once it is gone the window closes without a question.
 */
#include "Tovo/UI/TovoWindowController.hpp"

#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/UI/RestorableWindowHandle.hpp"
#include "Tovo/UI/TovoViewController.hpp"

#include <QCloseEvent>

namespace tovo {

TovoWindowController::TovoWindowController(std::shared_ptr<CarrowinDeviceManager> manager, QObject* parent)
    : kx::RestorableWindowController(autosaveName, nullptr, parent),
      manager_(manager ? manager : CarrowinDeviceManager::shared()) {
    setWindow(new TovoViewController(manager_.lock()));
}

TovoWindowController::~TovoWindowController() = default;

TovoViewController* TovoWindowController::contentViewController() const {
    return qobject_cast<TovoViewController*>(window());
}

bool TovoWindowController::windowShouldClose() {
    if (closingAfterAnswer_) {
        return true;
    }
    auto manager = manager_.lock();
    if (!manager) {
        return true;
    }
    // The answer can come after this controller is gone; the QPointer then reads null and the
    // callback does nothing.
    QPointer<TovoWindowController> self = this;
    const bool asking = manager->promptToSaveDeviceOptions([self] {
        if (!self || !self->window()) {
            return;
        }
        // close() sends its Close event before it returns, so eventFilter runs while the flag is
        // set and asks nothing again.
        self->closingAfterAnswer_ = true;
        self->window()->close();
        self->closingAfterAnswer_ = false;
    });
    return !asking;
}

bool TovoWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Close && !windowShouldClose()) {
        event->ignore();
        return true;
    }
    return kx::RestorableWindowController::eventFilter(watched, event);
}

std::shared_ptr<WindowControllerHandle> TovoWindowController::makeHandle(
    std::unique_ptr<TovoWindowController> controller) {
    return std::make_shared<RestorableWindowHandle>(std::move(controller));
}

TovoWindowController* TovoWindowController::from(const std::shared_ptr<WindowControllerHandle>& handle) {
    return RestorableWindowHandle::controllerOf<TovoWindowController>(handle);
}

}  // namespace tovo
