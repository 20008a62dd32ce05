/*
 * Passes the manager's calls on to the details view for as long as it exists; its QPointer turns
 * null when the view is destroyed, and the calls then report no device and no changes.
 */
#include "Tovo/UI/DeviceDetailsPaneHandle.hpp"

#include "Tovo/UI/DeviceDetailsViewController.hpp"

namespace tovo {

DeviceDetailsPaneHandle::DeviceDetailsPaneHandle(DeviceDetailsViewController* details) : details_(details) {}

std::shared_ptr<Device> DeviceDetailsPaneHandle::device() const {
    return details_ ? details_->device() : nullptr;
}

bool DeviceDetailsPaneHandle::isDeviceOptionChanged() const {
    return details_ && details_->isDeviceOptionChanged();
}

void DeviceDetailsPaneHandle::applyOptions(std::function<void()> complete) {
    if (details_) {
        details_->applyOptions(std::move(complete));
    } else if (complete) {
        // Runs even with the view gone, so a caller waiting on it can go on.
        complete();
    }
}

void DeviceDetailsPaneHandle::updateControls() {
    if (details_) {
        details_->updateControls();
    }
}

}  // namespace tovo
