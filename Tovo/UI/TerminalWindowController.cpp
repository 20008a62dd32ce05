/*
 * Builds the terminal window with a TerminalViewController as its content, and converts between
 * the controller and the shared handle under which it is passed around.
 */
#include "Tovo/UI/TerminalWindowController.hpp"

#include "Tovo/UI/RestorableWindowHandle.hpp"
#include "Tovo/UI/TerminalViewController.hpp"

namespace tovo {

TerminalWindowController::TerminalWindowController(std::shared_ptr<CarrowinDeviceManager> manager, QObject* parent)
    : kx::RestorableWindowController(autosaveName, nullptr, parent) {
    setWindow(new TerminalViewController(std::move(manager)));
}

TerminalViewController* TerminalWindowController::contentViewController() const {
    // Gives null when no window is set or when it is of another class.
    return qobject_cast<TerminalViewController*>(window());
}

std::shared_ptr<WindowControllerHandle> TerminalWindowController::makeHandle(
    std::unique_ptr<TerminalWindowController> controller) {
    // The controller moves into the handle, so the caller no longer owns it.
    return std::make_shared<RestorableWindowHandle>(std::move(controller));
}

TerminalWindowController* TerminalWindowController::from(const std::shared_ptr<WindowControllerHandle>& handle) {
    return RestorableWindowHandle::controllerOf<TerminalWindowController>(handle);
}

}  // namespace tovo
