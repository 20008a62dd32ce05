/*
 * Declares the pane that edits how scan data is trimmed, padded and targeted before use. It plugs
 * into DeviceOptionsViewController through the overridden update and change-check methods, so the
 * host drives it like the other panes. The three count fields are StoredValueSpinBox objects,
 * which can hold a stored number outside their range until the user edits the field. The widgets
 * are reachable through read-only accessors, while the pointers themselves stay private.
 */
#pragma once

#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace tovo {

// A forward declaration is enough here because only pointers appear; code that calls methods on
// the count fields has to include StoredValueSpinBox.hpp itself.
class StoredValueSpinBox;

// "Scan Data Modifications", the last pane of every device: fixed length,
// clipping, prefix and postfix, and the scan parts they apply to.
class ScanDataModificationsViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Scan Data Modifications";
    using DataType = DeviceOptionsViewController::DataType;
    static constexpr int maximumCount = 9999;

    explicit ScanDataModificationsViewController(QWidget* parent = nullptr);

    int viewHeight() const override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    // Fits the apply-to boxes to the device type's pane; called once after
    // creation.
    void setApplyTargets(const std::optional<std::string>& idDataName, const std::vector<DataType>& dataTypes);

    QCheckBox* fixedCharactersEnabled() const { return fixedCharactersEnabled_; }
    // Read this field and the two clip fields with storedOrValue(). Plain value() gives the
    // clamped number on display, so saving it would overwrite an untouched out-of-range setting.
    StoredValueSpinBox* fixedCharactersField() const { return fixedCharactersField_; }
    QCheckBox* clipEnabled() const { return clipEnabled_; }
    StoredValueSpinBox* clipAtStartField() const { return clipAtStartField_; }
    StoredValueSpinBox* clipAtEndField() const { return clipAtEndField_; }
    QLineEdit* scanPrefixField() const { return scanPrefixField_; }
    QLineEdit* scanPostfixField() const { return scanPostfixField_; }
    QCheckBox* applyToCsn() const { return applyToCsn_; }
    QCheckBox* applyToTid() const { return applyToTid_; }
    QCheckBox* applyToUserdata() const { return applyToUserdata_; }
    QCheckBox* applyToNdef() const { return applyToNdef_; }
    QWidget* stackApplyTo() const { return stackApplyTo_; }

public slots:
    void fixedCharactersEnabledChanged();

private:
    QCheckBox* fixedCharactersEnabled_ = nullptr;
    StoredValueSpinBox* fixedCharactersField_ = nullptr;
    QCheckBox* clipEnabled_ = nullptr;
    StoredValueSpinBox* clipAtStartField_ = nullptr;
    StoredValueSpinBox* clipAtEndField_ = nullptr;
    QLineEdit* scanPrefixField_ = nullptr;
    QLineEdit* scanPostfixField_ = nullptr;
    QWidget* stackApplyTo_ = nullptr;
    QCheckBox* applyToCsn_ = nullptr;
    QCheckBox* applyToTid_ = nullptr;
    QCheckBox* applyToUserdata_ = nullptr;
    QCheckBox* applyToNdef_ = nullptr;
};

}  // namespace tovo
