/*
 * Edits how a device's scan text is altered: a fixed character count, clipping at both ends, a
 * prefix and postfix, and the kinds of data this applies to. setApplyTargets decides which target
 * boxes are offered and thereby the pane's height; updateControls, updateDevice and
 * isDeviceOptionChanged then load, store and compare the values. The target boxes are only hidden,
 * never removed, so these three handle all of them whatever is on show. The count fields are
 * loaded with showStored and read back with storedOrValue in both storing and comparing, so the
 * two work from the same number.
 */
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/UI/DeviceViewControllers/StoredValueSpinBox.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>

namespace tovo {

namespace scan_data_modifications_view_controller_detail {
namespace {

StoredValueSpinBox* countField(QWidget* parent) {
    auto* field = new StoredValueSpinBox(parent);
    // One shared limit for the fixed count and both clip counts.
    field->setRange(0, ScanDataModificationsViewController::maximumCount);
    return field;
}

}  // namespace
}  // namespace scan_data_modifications_view_controller_detail

ScanDataModificationsViewController::ScanDataModificationsViewController(QWidget* parent)
    : DeviceOptionsViewController(parent) {
    using scan_data_modifications_view_controller_detail::countField;
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setVerticalSpacing(2);
    fixedCharactersEnabled_ = new QCheckBox(tr("Fixed number of characters:"), this);
    fixedCharactersField_ = countField(this);
    clipEnabled_ = new QCheckBox(tr("Clip characters"), this);
    clipAtStartField_ = countField(this);
    clipAtEndField_ = countField(this);
    scanPrefixField_ = new QLineEdit(this);
    scanPostfixField_ = new QLineEdit(this);
    layout->addWidget(fixedCharactersEnabled_, 0, 0);
    layout->addWidget(fixedCharactersField_, 0, 1);
    layout->addWidget(clipEnabled_, 1, 0);
    layout->addWidget(new QLabel(tr("at start:"), this), 1, 1);
    layout->addWidget(clipAtStartField_, 1, 2);
    layout->addWidget(new QLabel(tr("at end:"), this), 1, 3);
    layout->addWidget(clipAtEndField_, 1, 4);
    layout->addWidget(new QLabel(tr("Prefix:"), this), 2, 0);
    // Spans the four columns that the clip line fills with its two labels and two count fields, so
    // the text fields end level with that line.
    layout->addWidget(scanPrefixField_, 2, 1, 1, 4);
    layout->addWidget(new QLabel(tr("Postfix:"), this), 3, 0);
    layout->addWidget(scanPostfixField_, 3, 1, 1, 4);

    // The targets sit in a widget of their own so that the whole line, label included, can be
    // hidden in one call and viewHeight can tell from it which height applies.
    stackApplyTo_ = new QWidget(this);
    auto* stack = new QHBoxLayout(stackApplyTo_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(new QLabel(tr("Apply to:"), stackApplyTo_));
    applyToCsn_ = new QCheckBox(tr("CSN"), stackApplyTo_);
    applyToTid_ = new QCheckBox(tr("TID"), stackApplyTo_);
    applyToUserdata_ = new QCheckBox(tr("Userdata"), stackApplyTo_);
    applyToNdef_ = new QCheckBox(tr("NDEF"), stackApplyTo_);
    for (auto* box : {applyToCsn_, applyToTid_, applyToUserdata_, applyToNdef_}) {
        stack->addWidget(box);
    }
    stack->addStretch(1);
    layout->addWidget(stackApplyTo_, 4, 0, 1, 5);

    markHasAction(fixedCharactersEnabled_);
    // Only the user's clicks arrive here. updateControls ticks the box from code and therefore
    // sets the count field's enabled state itself.
    connect(fixedCharactersEnabled_, &QCheckBox::clicked, this,
            &ScanDataModificationsViewController::fixedCharactersEnabledChanged);
}

int ScanDataModificationsViewController::viewHeight() const {
    // isHidden tells whether the line itself was hidden, even before the pane is on screen, when
    // isVisible would still be false. The result changes with setApplyTargets, so a height read
    // before that call may be out of date.
    return stackApplyTo_->isHidden() ? 137 : 162;
}

void ScanDataModificationsViewController::setApplyTargets(const std::optional<std::string>& idDataName,
                                                          const std::vector<DataType>& dataTypes) {
    // Without data types the whole line goes, even when there is an ID name. With the name "UID"
    // and only DataType::tid, the line shows a box titled "UID" and the TID box, and hides the
    // other two.
    stackApplyTo_->setHidden(dataTypes.empty());
    if (idDataName) {
        // The first box takes the device's own name for its ID. Without a name the old title
        // stays, unseen, since the box is hidden just below.
        applyToCsn_->setText(QString::fromStdString(*idDataName));
    }
    applyToCsn_->setHidden(!idDataName);
    const auto holds = [&dataTypes](DataType type) {
        return std::find(dataTypes.begin(), dataTypes.end(), type) != dataTypes.end();
    };
    applyToTid_->setHidden(!holds(DataType::tid));
    applyToUserdata_->setHidden(!holds(DataType::userdata));
    applyToNdef_->setHidden(!holds(DataType::ndef));
}

void ScanDataModificationsViewController::updateControls() {
    auto shown = device();
    if (!shown) {
        return;
    }
    fixedCharactersField_->showStored(shown->fixedSymbolsCount);
    clipAtStartField_->showStored(shown->clipAtStart);
    clipAtEndField_->showStored(shown->clipAtEnd);
    fixedCharactersEnabled_->setChecked(shown->fixedSymbolsEnabled);
    // Reads the box, so it must follow the setChecked above.
    fixedCharactersField_->setEnabled(fixedCharactersEnabled_->isChecked());
    clipEnabled_->setChecked(shown->clipEnabled);
    applyToCsn_->setChecked(shown->clipCsn);
    applyToTid_->setChecked(shown->clipTid);
    applyToUserdata_->setChecked(shown->clipUserdata);
    applyToNdef_->setChecked(shown->clipNdefText);
    scanPrefixField_->setText(QString::fromStdString(shown->scanPrefix));
    scanPostfixField_->setText(QString::fromStdString(shown->scanPostfix));
}

void ScanDataModificationsViewController::updateDevice() {
    auto shown = device();
    if (!shown) {
        return;
    }
    shown->fixedSymbolsEnabled = fixedCharactersEnabled_->isChecked();
    // With the option off, the device keeps the count it had, and whatever the disabled field
    // shows is not stored.
    if (shown->fixedSymbolsEnabled) {
        shown->fixedSymbolsCount = fixedCharactersField_->storedOrValue();
    }
    // Without it the device never acts on the clip counts.
    shown->clipEnabled = clipEnabled_->isChecked();
    shown->clipAtStart = clipAtStartField_->storedOrValue();
    shown->clipAtEnd = clipAtEndField_->storedOrValue();
    // Hidden targets are written too. They still hold what updateControls loaded, so storing them
    // leaves the device's flags for those targets as they were.
    shown->clipCsn = applyToCsn_->isChecked();
    shown->clipTid = applyToTid_->isChecked();
    shown->clipUserdata = applyToUserdata_->isChecked();
    shown->clipNdefText = applyToNdef_->isChecked();
    shown->scanPrefix = scanPrefixField_->text().toStdString();
    shown->scanPostfix = scanPostfixField_->text().toStdString();
}

bool ScanDataModificationsViewController::isDeviceOptionChanged() const {
    auto shown = device();
    if (!shown) {
        return false;
    }
    // Compares every control, including disabled and hidden ones, with the device as it is now.
    // Text is converted to UTF-8 just as updateDevice stores it, so an unedited prefix or postfix
    // compares equal after being stored.
    return fixedCharactersField_->storedOrValue() != shown->fixedSymbolsCount ||
           fixedCharactersEnabled_->isChecked() != shown->fixedSymbolsEnabled ||
           clipEnabled_->isChecked() != shown->clipEnabled || clipAtStartField_->storedOrValue() != shown->clipAtStart ||
           clipAtEndField_->storedOrValue() != shown->clipAtEnd || applyToCsn_->isChecked() != shown->clipCsn ||
           applyToTid_->isChecked() != shown->clipTid || applyToUserdata_->isChecked() != shown->clipUserdata ||
           applyToNdef_->isChecked() != shown->clipNdefText ||
           scanPrefixField_->text().toStdString() != shown->scanPrefix ||
           scanPostfixField_->text().toStdString() != shown->scanPostfix;
}

void ScanDataModificationsViewController::fixedCharactersEnabledChanged() {
    fixedCharactersField_->setEnabled(fixedCharactersEnabled_->isChecked());
    // The box itself is one of the compared options, so the host's buttons are refreshed as soon
    // as it is clicked.
    updateHostButtons();
}

}  // namespace tovo
