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
    : DeviceOptionsViewController(parent), grid_(new QGridLayout(this)), posts_(*this, *grid_, 0) {
    grid_->setContentsMargins(12, 4, 12, 4);
    grid_->setVerticalSpacing(2);
    constantReadButton_ = new QCheckBox(tr("Constant read mode"), this);
    powerSlider_ = ReaderPaneControls::makeSlider(this, TSL1128Device::minimumPower, TSL1128Device::maximumPower);
    powerLabel_ = new QLabel(this);
    shouldMergeTagsDataButton_ = new QCheckBox(tr("Merge tag data, separated by:"), this);
    mergeTagsSeparatorPopup_ = new QComboBox(this);
    grid_->addWidget(constantReadButton_, 3, 0, 1, 4);
    grid_->addWidget(new QLabel(tr("Power:"), this), 4, 0);
    grid_->addWidget(powerSlider_, 4, 1, 1, 2);
    grid_->addWidget(powerLabel_, 4, 3);
    grid_->addWidget(shouldMergeTagsDataButton_, 5, 0, 1, 2);
    grid_->addWidget(mergeTagsSeparatorPopup_, 5, 2, 1, 2);
    markHasAction(powerSlider_);
    markHasAction(shouldMergeTagsDataButton_);
    connect(powerSlider_, &QSlider::valueChanged, this, &Tsl1128ViewController::powerSliderChanged);
    connect(shouldMergeTagsDataButton_, &QCheckBox::clicked, this,
            &Tsl1128ViewController::shouldMergeTagsDataButtonChanged);
}

std::shared_ptr<TSL1128Device> Tsl1128ViewController::reader() const {
    return std::dynamic_pointer_cast<TSL1128Device>(device());
}

void Tsl1128ViewController::setupControls() {
    posts_.setup();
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
    ReaderPaneControls::Loading loading(*this);
    posts_.show(*shown);
    constantReadButton_->setChecked(shown->constantReadMode);
    ReaderPaneControls::showPower(*powerSlider_, *powerLabel_, shown->outputPower());
    shouldMergeTagsDataButton_->setChecked(shown->shouldMergeTagsData);
    mergeTagsSeparatorPopup_->setEnabled(shown->shouldMergeTagsData);
    // Item i stands for raw value i.
    mergeTagsSeparatorPopup_->setCurrentIndex(static_cast<int>(shown->mergeTagsSeparator));
}

void Tsl1128ViewController::updateDevice() {
    auto shown = reader();
    if (!shown) {
        return;
    }
    posts_.write(*shown);
    shown->constantReadMode = constantReadButton_->isChecked();
    shown->setOutputPower(
        ReaderPaneControls::power(*powerSlider_, TSL1128Device::minimumPower, TSL1128Device::maximumPower));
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
    const auto separator = stringSeparator(mergeTagsSeparatorPopup_->currentIndex());
    return posts_.differs(*shown) || shown->constantReadMode != constantReadButton_->isChecked() ||
           shown->outputPower() != powerSlider_->value() ||
           shown->shouldMergeTagsData != shouldMergeTagsDataButton_->isChecked() ||
           (separator && *separator != shown->mergeTagsSeparator);
}

void Tsl1128ViewController::powerSliderChanged() {
    ReaderPaneControls::powerSliderChanged(*powerSlider_, *powerLabel_);
    updateHostButtons();
}

void Tsl1128ViewController::shouldMergeTagsDataButtonChanged() {
    mergeTagsSeparatorPopup_->setEnabled(shouldMergeTagsDataButton_->isChecked());
    updateHostButtons();
}

}  // namespace tovo
