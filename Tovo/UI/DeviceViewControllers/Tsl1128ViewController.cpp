/*
 * Adds constant reading, output power and tag merging to the three posts that the base class shows
 * for a UHF reader. setupControls fills the lists, updateControls copies the device into the
 * controls, updateDevice copies them back, and isDeviceOptionChanged compares the two sides. The
 * last three look the device up afresh through reader() and stop early without one, so the pane
 * keeps no copy of the settings.
 */
#include "Tovo/UI/DeviceViewControllers/Tsl1128ViewController.hpp"

#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/UI/DeviceViewControllers/ReaderPaneControls.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>

namespace tovo {

Tsl1128ViewController::Tsl1128ViewController(QWidget* parent)
    : UhfReaderViewController(TSL1128Device::minimumPower, TSL1128Device::maximumPower, parent) {
    shouldMergeTagsDataButton_ = new QCheckBox(tr("Merge tag data, separated by:"), this);
    mergeTagsSeparatorPopup_ = new QComboBox(this);
    auto* layout = grid();
    // Rows 0 to 2 already hold the base class's posts, so this pane's own rows start at 3.
    layout->addWidget(constantReadButton(), 3, 0, 1, 4);
    layout->addWidget(new QLabel(tr("Power:"), this), 4, 0);
    layout->addWidget(powerSlider(), 4, 1, 1, 2);
    layout->addWidget(powerLabel(), 4, 3);
    layout->addWidget(shouldMergeTagsDataButton_, 5, 0, 1, 2);
    layout->addWidget(mergeTagsSeparatorPopup_, 5, 2, 1, 2);
    markHasAction(shouldMergeTagsDataButton_);
    connect(shouldMergeTagsDataButton_, &QCheckBox::clicked, this,
            &Tsl1128ViewController::shouldMergeTagsDataButtonChanged);
}

// The cast gives null both when no device is set and when it is of another type, so callers must
// test the result.
std::shared_ptr<TSL1128Device> Tsl1128ViewController::reader() const {
    return std::dynamic_pointer_cast<TSL1128Device>(device());
}

void Tsl1128ViewController::setupControls() {
    UhfReaderViewController::setupControls();
    // Emptied first so that a repeated setup does not list the separators twice, which would break
    // the match between index and raw value.
    mergeTagsSeparatorPopup_->clear();
    for (auto separator : allStringSeparators()) {
        const auto title = description(separator);
        mergeTagsSeparatorPopup_->addItem(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    }
}

void Tsl1128ViewController::updateControls() {
    auto shown = reader();
    if (!shown) {
        return;
    }
    // Has to be a named local, so that it lasts until the function returns and spans the control
    // changes below.
    ReaderPaneControls::Loading loading(*this);
    showPosts(*shown);
    constantReadButton()->setChecked(shown->constantReadMode);
    showPower(shown->outputPower());
    shouldMergeTagsDataButton_->setChecked(shown->shouldMergeTagsData);
    // setChecked does not emit clicked, so the slot that otherwise sets this state has not run.
    mergeTagsSeparatorPopup_->setEnabled(shown->shouldMergeTagsData);
    // Item i stands for raw value i.
    mergeTagsSeparatorPopup_->setCurrentIndex(static_cast<int>(shown->mergeTagsSeparator));
}

void Tsl1128ViewController::updateDevice() {
    auto shown = reader();
    if (!shown) {
        return;
    }
    writePosts(*shown);
    shown->constantReadMode = constantReadButton()->isChecked();
    shown->setOutputPower(clampedPower());
    shown->shouldMergeTagsData = shouldMergeTagsDataButton_->isChecked();
    // Stored also while merging is off, so that it comes back as it was.
    if (auto separator = stringSeparator(mergeTagsSeparatorPopup_->currentIndex())) {
        shown->mergeTagsSeparator = *separator;
    }
}

bool Tsl1128ViewController::isDeviceOptionChanged() const {
    auto shown = reader();
    if (!shown) {
        return false;
    }
    // An index that maps to no separator counts as unchanged, just as updateDevice then leaves the
    // stored one alone.
    const auto separator = stringSeparator(mergeTagsSeparatorPopup_->currentIndex());
    return postsDiffer(*shown) || shown->constantReadMode != constantReadButton()->isChecked() ||
           shown->outputPower() != powerSlider()->value() ||
           shown->shouldMergeTagsData != shouldMergeTagsDataButton_->isChecked() ||
           (separator && *separator != shown->mergeTagsSeparator);
}

void Tsl1128ViewController::shouldMergeTagsDataButtonChanged() {
    mergeTagsSeparatorPopup_->setEnabled(shouldMergeTagsDataButton_->isChecked());
    updateHostButtons();
}

}  // namespace tovo
