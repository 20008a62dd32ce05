#pragma once

#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include <QPointer>

namespace tovo {

class DeviceDetailsViewController;

// The details of the selected device as the manager sees them, for its
// prompt about unsaved option edits. Holds the details weakly: once they
// are closed the handle has no device.
class DeviceDetailsPaneHandle : public CarrowinDeviceManager::DeviceOptionsPane {
public:
    explicit DeviceDetailsPaneHandle(DeviceDetailsViewController* details);

    std::shared_ptr<Device> device() const override;
    bool isDeviceOptionChanged() const override;
    void applyOptions(std::function<void()> complete) override;
    void updateControls() override;

private:
    QPointer<DeviceDetailsViewController> details_;
};

}  // namespace tovo
