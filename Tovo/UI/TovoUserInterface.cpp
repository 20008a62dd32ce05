#include "Tovo/UI/TovoUserInterface.hpp"

#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/UI/DeviceDetailsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/DefaultPostingViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/SerialPortOptionsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/TriggerOptionsViewControllers.hpp"
#include "Tovo/UI/SoundManagerViewController.hpp"
#include "Tovo/UI/TerminalWindowController.hpp"
#include "Tovo/UI/TovoSettingsWindowController.hpp"
#include "Tovo/UI/TovoMessageViewController.hpp"
#include "Tovo/UI/TovoStoryboard.hpp"
#include "Tovo/UI/TovoViewController.hpp"
#include "Tovo/UI/TovoWindowController.hpp"

namespace tovo {

void TovoUserInterface::registerScenes(const std::shared_ptr<CarrowinDeviceManager>& manager) {
    // Held weakly: the manager keeps the window source, which reaches here.
    std::weak_ptr<CarrowinDeviceManager> weak = manager;
    const bool shared = manager == nullptr;
    const auto managerFor = [weak, shared] { return shared ? CarrowinDeviceManager::shared() : weak.lock(); };
    TovoStoryboard::registerScene(TovoWindowController::sceneIdentifier, [managerFor]() -> std::unique_ptr<QObject> {
        auto manager = managerFor();
        return manager ? std::make_unique<TovoWindowController>(manager) : nullptr;
    });
    TovoStoryboard::registerScene(TovoViewController::sceneIdentifier, [managerFor]() -> std::unique_ptr<QObject> {
        auto manager = managerFor();
        return manager ? std::make_unique<TovoViewController>(manager) : nullptr;
    });
    TovoStoryboard::registerScene(TovoMessageViewController::sceneIdentifier,
                                  [] { return std::make_unique<TovoMessageViewController>(); });
    TovoStoryboard::registerScene(DeviceDetailsViewController::sceneIdentifier,
                                  [managerFor]() -> std::unique_ptr<QObject> {
                                      return makeOptionPane<DeviceDetailsViewController>(managerFor());
                                  });
    TovoStoryboard::registerScene(DefaultPostingViewController::sceneIdentifier,
                                  [] { return makeOptionPane<DefaultPostingViewController>(); });
    TovoStoryboard::registerScene(TriggerOptionsViewControllers::sceneIdentifier,
                                  [] { return makeOptionPane<TriggerOptionsViewControllers>(); });
    TovoStoryboard::registerScene(SerialPortOptionsViewController::sceneIdentifier,
                                  [] { return makeOptionPane<SerialPortOptionsViewController>(); });
    TovoStoryboard::registerScene(ScanDataModificationsViewController::sceneIdentifier,
                                  [] { return makeOptionPane<ScanDataModificationsViewController>(); });
    TovoStoryboard::registerScene(TovoSettingsWindowController::sceneIdentifier,
                                  [managerFor]() -> std::unique_ptr<QObject> {
                                      auto manager = managerFor();
                                      return manager ? std::make_unique<TovoSettingsWindowController>(manager) : nullptr;
                                  });
    TovoStoryboard::registerScene(SoundManagerViewController::sceneIdentifier,
                                  [managerFor]() -> std::unique_ptr<QObject> {
                                      auto manager = managerFor();
                                      return manager ? std::make_unique<SoundManagerViewController>(manager->soundManager())
                                                     : nullptr;
                                  });
    TovoStoryboard::registerScene(TerminalWindowController::sceneIdentifier,
                                  [managerFor]() -> std::unique_ptr<QObject> {
                                      auto manager = managerFor();
                                      return manager ? std::make_unique<TerminalWindowController>(manager) : nullptr;
                                  });
}

void TovoUserInterface::install(const std::shared_ptr<CarrowinDeviceManager>& manager) {
    registerScenes(manager);
    manager->setWindowControllerSource([]() -> std::shared_ptr<WindowControllerHandle> {
        auto controller =
            TovoStoryboard::instantiateIfPresent<TovoWindowController>(TovoWindowController::sceneIdentifier);
        return controller ? TovoWindowController::makeHandle(std::move(controller)) : nullptr;
    });
    manager->setTerminalWindowControllerSource([]() -> std::shared_ptr<WindowControllerHandle> {
        auto controller =
            TovoStoryboard::instantiateIfPresent<TerminalWindowController>(TerminalWindowController::sceneIdentifier);
        return controller ? TerminalWindowController::makeHandle(std::move(controller)) : nullptr;
    });
}

}  // namespace tovo
