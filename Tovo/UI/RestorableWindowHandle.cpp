/*
 * Forwards window calls to a controller held in a QPointer; once Qt has deleted it, showing and
 * closing do nothing and the window counts as not visible.
 */
#include "Tovo/UI/RestorableWindowHandle.hpp"

namespace tovo {

RestorableWindowHandle::RestorableWindowHandle(std::unique_ptr<kx::RestorableWindowController> controller)
    : controller_(controller.release()) {}

// If the controller is already gone the pointer is null, and deleting null does nothing.
RestorableWindowHandle::~RestorableWindowHandle() { delete controller_.data(); }

void RestorableWindowHandle::showWindow() {
    if (controller_) {
        controller_->showWindow();
    }
}

bool RestorableWindowHandle::isWindowVisible() const { return controller_ && controller_->isWindowVisible(); }

void RestorableWindowHandle::close() {
    if (controller_) {
        controller_->close();
    }
}

}  // namespace tovo
