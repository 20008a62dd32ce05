/*
 * Fills the scene table with factories for the windows, the device details and the option panes,
 * and gives the device manager two sources that make its windows from that table. Nothing is built
 * during registration: a factory runs when its scene is asked for, and those that need the manager
 * look it up at that moment. The table belongs to the whole process, so registering again replaces
 * the earlier factories, and the scenes then work with the manager given last.
 */
#include "Tovo/UI/TovoUserInterface.hpp"

#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/UI/DeviceDetailsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/CipherLab1800ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/DefaultPostingViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KQVViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2CredentialTypesViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2EditFacViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2EditPacProfileViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2PacsProfileViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/SerialPortOptionsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/SmallDeviceOptionPanes.hpp"
#include "Tovo/UI/DeviceViewControllers/ContactlessCardsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/DefaultPostingViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KT2ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/PexorGQ3ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/PexorT71ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/SerialPortOptionsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/SmartZ90ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/TriggerOptionsViewControllers.hpp"
#include "Tovo/UI/DeviceViewControllers/Tsl1128ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/WQ5NfcViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/WQ5UltraViewController.hpp"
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
    // Recorded here because a weak pointer that has expired and one that was never set both lock
    // to null. With no manager given, the factories use the shared one. With one given that has
    // since been destroyed, they get null and do not fall back to the shared one.
    const bool shared = manager == nullptr;
    // Copied into each factory that needs it, so the lookup outlives this call. The pointer it
    // returns keeps the manager alive while the controller is being built.
    const auto managerFor = [weak, shared] { return shared ? CarrowinDeviceManager::shared() : weak.lock(); };
    TovoStoryboard::registerScene(TovoWindowController::sceneIdentifier, [managerFor]() -> std::unique_ptr<QObject> {
        auto manager = managerFor();
        // A scene whose manager is gone makes nothing. Callers of instantiateIfPresent see the
        // same null as for a scene that was never registered, while instantiate would stop the
        // program.
        return manager ? std::make_unique<TovoWindowController>(manager) : nullptr;
    });
    // The view's constructor asks the table for the device details scene in order to measure it,
    // so one factory runs inside another here. The details scene must be registered by the time
    // this one is made, not before this line.
    TovoStoryboard::registerScene(TovoViewController::sceneIdentifier, [managerFor]() -> std::unique_ptr<QObject> {
        auto manager = managerFor();
        return manager ? std::make_unique<TovoViewController>(manager) : nullptr;
    });
    // Takes nothing from this function, so a message can still be made after the manager is gone.
    TovoStoryboard::registerScene(TovoMessageViewController::sceneIdentifier,
                                  [] { return std::make_unique<TovoMessageViewController>(); });
    TovoStoryboard::registerScene(DeviceDetailsViewController::sceneIdentifier,
                                  [managerFor]() -> std::unique_ptr<QObject> {
                                      return makeOptionPane<DeviceDetailsViewController>(managerFor());
                                  });
    // The factories from here down to the settings window capture nothing, so these panes do not
    // depend on which manager was given.
    TovoStoryboard::registerScene(DefaultPostingViewController::sceneIdentifier,
                                  [] { return makeOptionPane<DefaultPostingViewController>(); });
    TovoStoryboard::registerScene(TriggerOptionsViewControllers::sceneIdentifier,
                                  [] { return makeOptionPane<TriggerOptionsViewControllers>(); });
    TovoStoryboard::registerScene(SerialPortOptionsViewController::sceneIdentifier,
                                  [] { return makeOptionPane<SerialPortOptionsViewController>(); });
    TovoStoryboard::registerScene(ScanDataModificationsViewController::sceneIdentifier,
                                  [] { return makeOptionPane<ScanDataModificationsViewController>(); });
    TovoStoryboard::registerScene(WQ5UltraViewController::sceneIdentifier,
                                  [] { return makeOptionPane<WQ5UltraViewController>(); });
    TovoStoryboard::registerScene(Tsl1128ViewController::sceneIdentifier,
                                  [] { return makeOptionPane<Tsl1128ViewController>(); });
    TovoStoryboard::registerScene(CipherLab1800ViewController::sceneIdentifier,
                                  [] { return makeOptionPane<CipherLab1800ViewController>(); });
    TovoStoryboard::registerScene(WQ5NfcViewController::sceneIdentifier,
                                  [] { return makeOptionPane<WQ5NfcViewController>(); });
    TovoStoryboard::registerScene(KQVViewController::sceneIdentifier, [] { return makeOptionPane<KQVViewController>(); });
    // This pane and the five after it share one class, OptionTableViewController, and differ in
    // the description passed to it. An identifier of the class could not tell them apart, so each
    // is registered under its own from SmallDeviceOptionPanes. The description is asked for again
    // each time a pane is made.
    TovoStoryboard::registerScene(SmallDeviceOptionPanes::kn1Identifier,
                                  [] { return makeOptionPane<OptionTableViewController>(SmallDeviceOptionPanes::kn1()); });
    TovoStoryboard::registerScene(SmallDeviceOptionPanes::kt1Identifier,
                                  [] { return makeOptionPane<OptionTableViewController>(SmallDeviceOptionPanes::kt1()); });
    TovoStoryboard::registerScene(SmallDeviceOptionPanes::ultraQR6Identifier, [] {
        return makeOptionPane<OptionTableViewController>(SmallDeviceOptionPanes::ultraQR6());
    });
    TovoStoryboard::registerScene(SmallDeviceOptionPanes::distoIdentifier, [] {
        return makeOptionPane<OptionTableViewController>(SmallDeviceOptionPanes::disto());
    });
    TovoStoryboard::registerScene(SmallDeviceOptionPanes::posiTectorIdentifier, [] {
        return makeOptionPane<OptionTableViewController>(SmallDeviceOptionPanes::posiTector());
    });
    TovoStoryboard::registerScene(SmallDeviceOptionPanes::eziWeighIdentifier, [] {
        return makeOptionPane<OptionTableViewController>(SmallDeviceOptionPanes::eziWeigh());
    });
    TovoStoryboard::registerScene(KN2ViewController::sceneIdentifier, [] { return makeOptionPane<KN2ViewController>(); });
    TovoStoryboard::registerScene(KN2CredentialTypesViewController::sceneIdentifier,
                                  [] { return std::make_unique<KN2CredentialTypesViewController>(); });
    TovoStoryboard::registerScene(KN2PacsProfileViewController::sceneIdentifier,
                                  [] { return std::make_unique<KN2PacsProfileViewController>(); });
    TovoStoryboard::registerScene(KN2EditPacProfileViewController::sceneIdentifier,
                                  [] { return std::make_unique<KN2EditPacProfileViewController>(); });
    TovoStoryboard::registerScene(KN2EditFacViewController::sceneIdentifier,
                                  [] { return std::make_unique<KN2EditFacViewController>(); });
    TovoStoryboard::registerScene(KT2ViewController::sceneIdentifier, [] { return makeOptionPane<KT2ViewController>(); });
    TovoStoryboard::registerScene(ContactlessCardsViewController::sceneIdentifier,
                                  [] { return std::make_unique<ContactlessCardsViewController>(); });
    TovoStoryboard::registerScene(PexorT71ViewController::sceneIdentifier,
                                  [] { return makeOptionPane<PexorT71ViewController>(); });
    TovoStoryboard::registerScene(PexorGQ3ViewController::sceneIdentifier,
                                  [] { return makeOptionPane<PexorGQ3ViewController>(); });
    TovoStoryboard::registerScene(SmartZ90ViewController::sceneIdentifier,
                                  [] { return makeOptionPane<SmartZ90ViewController>(); });
    TovoStoryboard::registerScene(TovoSettingsWindowController::sceneIdentifier,
                                  [managerFor]() -> std::unique_ptr<QObject> {
                                      auto manager = managerFor();
                                      // The settings window takes the shared manager when it is
                                      // given none. Without this test, a scene whose own manager
                                      // is gone would open the shared manager's settings instead.
                                      return manager ? std::make_unique<TovoSettingsWindowController>(manager) : nullptr;
                                  });
    TovoStoryboard::registerScene(SoundManagerViewController::sceneIdentifier,
                                  [managerFor]() -> std::unique_ptr<QObject> {
                                      // The pane gets the sound manager alone, which is reached
                                      // through the manager, so the null test has to come before
                                      // that call.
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

// The manager must not be null here, unlike in registerScenes: it is dereferenced to set the
// sources.
void TovoUserInterface::install(const std::shared_ptr<CarrowinDeviceManager>& manager) {
    registerScenes(manager);
    // Captures nothing, so the manager, which keeps this source, is not kept alive by it in turn.
    // The result is null when the scene is missing, is of another class or has lost its manager.
    manager->setWindowControllerSource([]() -> std::shared_ptr<WindowControllerHandle> {
        auto controller =
            TovoStoryboard::instantiateIfPresent<TovoWindowController>(TovoWindowController::sceneIdentifier);
        // Ownership of the controller passes to makeHandle. Without a controller there is nothing
        // to wrap, and the manager is given null.
        return controller ? TovoWindowController::makeHandle(std::move(controller)) : nullptr;
    });
    manager->setTerminalWindowControllerSource([]() -> std::shared_ptr<WindowControllerHandle> {
        // Looked up by identifier on each call, so a terminal scene registered later under the
        // same identifier is the one used.
        auto controller =
            TovoStoryboard::instantiateIfPresent<TerminalWindowController>(TerminalWindowController::sceneIdentifier);
        return controller ? TerminalWindowController::makeHandle(std::move(controller)) : nullptr;
    });
}

}  // namespace tovo
