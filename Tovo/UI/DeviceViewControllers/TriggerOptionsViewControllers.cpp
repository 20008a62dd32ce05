/*
 * Edits a device's trigger settings: whether only triggered scans are posted, and the command text
 * with its CR and HEX flags. A device may have no command object of its own, in which case the
 * pane shows and compares against TriggerCommand::custom(). Applying gives the device its own
 * object, even if the values equal that default.
 */
#include "Tovo/UI/DeviceViewControllers/TriggerOptionsViewControllers.hpp"

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TriggerCommand.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace tovo {

TriggerOptionsViewControllers::TriggerOptionsViewControllers(QWidget* parent) : DeviceOptionsViewController(parent) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    postScanTriggerOnlyCheckbox_ = new QCheckBox(tr("Post only scans started by a trigger"), this);
    triggerCommand_ = new QLineEdit(this);
    triggerAppendCR_ = new QCheckBox(tr("Append CR"), this);
    triggerIsHex_ = new QCheckBox(tr("HEX"), this);
    layout->addWidget(postScanTriggerOnlyCheckbox_, 0, 0, 1, 3);
    layout->addWidget(new QLabel(tr("Trigger command:"), this), 1, 0);
    layout->addWidget(triggerCommand_, 1, 1, 1, 2);
    layout->addWidget(triggerAppendCR_, 2, 1);
    layout->addWidget(triggerIsHex_, 2, 2);
}

void TriggerOptionsViewControllers::updateControls() {
    auto shown = device();
    if (!shown) {
        return;
    }
    postScanTriggerOnlyCheckbox_->setChecked(shown->postScanTriggerOnly);
    // Dereferencing copies the command, so neither the device's object nor the shared default can
    // be changed through this variable.
    const auto command = shown->triggerCommand ? *shown->triggerCommand : *TriggerCommand::custom();
    triggerCommand_->setText(QString::fromStdString(command.command));
    triggerAppendCR_->setChecked(command.appendCR);
    triggerIsHex_->setChecked(command.isHex);
}

// Both settings are written together, so applying a change to the check box alone also replaces
// the command object.
void TriggerOptionsViewControllers::updateDevice() {
    auto shown = device();
    if (!shown) {
        return;
    }
    shown->postScanTriggerOnly = postScanTriggerOnlyCheckbox_->isChecked();
    // A new object each time: the shared default stays as it is for the
    // devices that still hold it.
    shown->triggerCommand = std::make_shared<TriggerCommand>(
        triggerCommand_->text().toStdString(), triggerAppendCR_->isChecked(), triggerIsHex_->isChecked());
}

bool TriggerOptionsViewControllers::isDeviceOptionChanged() const {
    auto shown = device();
    if (!shown) {
        return false;
    }
    // Also a device still holding the shared default compares against its
    // values, so a command typed there is not lost on leaving.
    const auto command = shown->triggerCommand ? *shown->triggerCommand : *TriggerCommand::custom();
    // The text is compared exactly as typed, without trimming or regard to the HEX flag, so a
    // changed space or letter case counts as a change.
    return postScanTriggerOnlyCheckbox_->isChecked() != shown->postScanTriggerOnly ||
           triggerCommand_->text().toStdString() != command.command ||
           triggerAppendCR_->isChecked() != command.appendCR || triggerIsHex_->isChecked() != command.isHex;
}

}  // namespace tovo
