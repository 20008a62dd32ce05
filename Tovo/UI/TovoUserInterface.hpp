#pragma once

#include <memory>

namespace tovo {

class CarrowinDeviceManager;

// Puts the framework's windows in place: the scenes of the storyboard and
// the manager's device-manager window.
class TovoUserInterface {
public:
    // The window scenes work with `manager` (the shared one when none).
    static void registerScenes(const std::shared_ptr<CarrowinDeviceManager>& manager = nullptr);
    // The scenes, and the manager's window made from them on first use.
    static void install(const std::shared_ptr<CarrowinDeviceManager>& manager);
};

}  // namespace tovo
