#pragma once

#include "Kx/UI/RestorableWindowController.hpp"
#include "Tovo/Sources/WindowControllerHandle.hpp"

#include <memory>

namespace tovo {

class CarrowinDeviceManager;
class TerminalViewController;

// The terminal window; it keeps its frame across launches.
class TerminalWindowController : public kx::RestorableWindowController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Terminal";
    static constexpr const char* autosaveName = "Terminal";

    explicit TerminalWindowController(std::shared_ptr<CarrowinDeviceManager> manager = nullptr,
                                      QObject* parent = nullptr);

    TerminalViewController* contentViewController() const;

    // The manager's handle of a window made here, and back.
    static std::shared_ptr<WindowControllerHandle> makeHandle(std::unique_ptr<TerminalWindowController> controller);
    static TerminalWindowController* from(const std::shared_ptr<WindowControllerHandle>& handle);
};

}  // namespace tovo
