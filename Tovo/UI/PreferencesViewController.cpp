/*
 * Stores the given manager, or the shared one when that is null, without keeping it alive.
 */
#include "Tovo/UI/PreferencesViewController.hpp"

#include "Tovo/Sources/CarrowinDeviceManager.hpp"

namespace tovo {

PreferencesViewController::PreferencesViewController(std::shared_ptr<CarrowinDeviceManager> manager, QWidget* parent)
    : QWidget(parent), manager_(manager ? manager : CarrowinDeviceManager::shared()) {}

}  // namespace tovo
