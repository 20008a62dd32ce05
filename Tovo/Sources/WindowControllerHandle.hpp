#pragma once

#include <functional>
#include <memory>

namespace tovo {

// A window of the device manager as the framework sees it: the user
// interface, which the framework does not link, registers a source that
// makes one, and the application shows it through the manager.
class WindowControllerHandle {
public:
    virtual ~WindowControllerHandle() = default;
    WindowControllerHandle(const WindowControllerHandle&) = delete;
    WindowControllerHandle& operator=(const WindowControllerHandle&) = delete;

    // Shows the window and brings it to the front.
    virtual void showWindow() = 0;
    virtual bool isWindowVisible() const = 0;
    virtual void close() = 0;

protected:
    WindowControllerHandle() = default;
};

using WindowControllerSource = std::function<std::shared_ptr<WindowControllerHandle>()>;

}  // namespace tovo
