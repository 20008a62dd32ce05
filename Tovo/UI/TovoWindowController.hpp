#pragma once

#include "Kx/UI/RestorableWindowController.hpp"
#include "Tovo/Sources/WindowControllerHandle.hpp"

#include <memory>

namespace tovo {

class CarrowinDeviceManager;
class TovoViewController;

// The device-manager window: it keeps its frame across launches and closes
// only once unsaved option edits were applied or discarded.
class TovoWindowController : public kx::RestorableWindowController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Main Window";
    static constexpr const char* autosaveName = "Device Manager";

    explicit TovoWindowController(std::shared_ptr<CarrowinDeviceManager> manager = nullptr, QObject* parent = nullptr);
    ~TovoWindowController() override;

    TovoViewController* contentViewController() const;
    // Whether the window may close now; when the manager asks about unsaved
    // edits first, the window closes itself after the answer.
    bool windowShouldClose();

    // The manager's handle of a window made here, and back.
    static std::shared_ptr<WindowControllerHandle> makeHandle(std::unique_ptr<TovoWindowController> controller);
    static TovoWindowController* from(const std::shared_ptr<WindowControllerHandle>& handle);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::weak_ptr<CarrowinDeviceManager> manager_;
    bool closingAfterAnswer_ = false;
};

}  // namespace tovo
