/*
 * Declares a pane for four trigger settings of a device, three check boxes and one line of text,
 * and overrides the base pane's hooks for loading, storing and comparing them.
 */
#pragma once

#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

class QCheckBox;
class QLineEdit;

namespace tovo {

// "Trigger options": posting only triggered scans and the command that
// starts a reading.
class TriggerOptionsViewControllers : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Trigger options";

    explicit TriggerOptionsViewControllers(QWidget* parent = nullptr);

    int viewHeight() const override { return 100; }
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    QCheckBox* postScanTriggerOnlyCheckbox() const { return postScanTriggerOnlyCheckbox_; }
    QLineEdit* triggerCommand() const { return triggerCommand_; }
    QCheckBox* triggerAppendCR() const { return triggerAppendCR_; }
    QCheckBox* triggerIsHex() const { return triggerIsHex_; }

private:
    // These stay null until assigned, and the getters above hand them out as they are, so callers
    // can use them only once the controls exist.
    QCheckBox* postScanTriggerOnlyCheckbox_ = nullptr;
    QLineEdit* triggerCommand_ = nullptr;
    QCheckBox* triggerAppendCR_ = nullptr;
    QCheckBox* triggerIsHex_ = nullptr;
};

}  // namespace tovo
