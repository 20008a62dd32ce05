/*
 * Connects a single check box to the constantReadMode member of a SmartZ90Device. updateControls
 * copies the member to the box and updateDevice copies it back; both do nothing without such a
 * reader.
 */
#include "Tovo/UI/DeviceViewControllers/SmartZ90ViewController.hpp"

#include "Tovo/Sources/Devices/SmartZ90Device.hpp"

#include <QCheckBox>
#include <QVBoxLayout>

namespace tovo {

SmartZ90ViewController::SmartZ90ViewController(QWidget* parent) : DeviceOptionsViewController(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    constantReadButton_ = new QCheckBox(tr("Constant read mode"), this);
    layout->addWidget(constantReadButton_);
}

// Null without a device or when the device is of another class.
std::shared_ptr<SmartZ90Device> SmartZ90ViewController::reader() const {
    return std::dynamic_pointer_cast<SmartZ90Device>(device());
}

void SmartZ90ViewController::updateControls() {
    if (auto shown = reader()) {
        constantReadButton_->setChecked(shown->constantReadMode);
    }
}

void SmartZ90ViewController::updateDevice() {
    if (auto shown = reader()) {
        shown->constantReadMode = constantReadButton_->isChecked();
    }
}

bool SmartZ90ViewController::isDeviceOptionChanged() const {
    auto shown = reader();
    // The null test has to come first, as the comparison dereferences the reader.
    return !shown || constantReadButton_->isChecked() != shown->constantReadMode;
}

}  // namespace tovo
