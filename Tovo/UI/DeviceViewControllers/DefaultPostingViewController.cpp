#include "Tovo/UI/DeviceViewControllers/DefaultPostingViewController.hpp"

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"

#include <QComboBox>
#include <QFormLayout>

namespace tovo {

DefaultPostingViewController::DefaultPostingViewController(QWidget* parent) : DeviceOptionsViewController(parent) {
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setVerticalSpacing(2);
    startFlagPopup_ = new QComboBox(this);
    endFlagPopup_ = new QComboBox(this);
    postFormatPopup_ = new QComboBox(this);
    layout->addRow(tr("Start flag:"), startFlagPopup_);
    layout->addRow(tr("End flag:"), endFlagPopup_);
    layout->addRow(tr("Post format:"), postFormatPopup_);
}

void DefaultPostingViewController::setLists(StartFlags startFlags, EndFlags endFlags,
                                            std::vector<ScanDataFormat> postFormats) {
    startFlags_ = std::move(startFlags);
    endFlags_ = std::move(endFlags);
    postFormats_ = std::move(postFormats);
    setupControls();
    updateControls();
}

void DefaultPostingViewController::setupControls() {
    startFlagPopup_->clear();
    for (const auto& [title, byte] : startFlags_) {
        startFlagPopup_->addItem(QString::fromStdString(title));
    }
    endFlagPopup_->clear();
    for (const auto& [title, byte] : endFlags_) {
        endFlagPopup_->addItem(QString::fromStdString(title));
    }
    FormatPopUp::fill(*postFormatPopup_, postFormats_);
}

void DefaultPostingViewController::updateControls() {
    auto shown = device();
    if (!shown) {
        return;
    }
    for (size_t i = 0; i < startFlags_.size(); ++i) {
        if (startFlags_[i].second == shown->startFlag) {
            startFlagPopup_->setCurrentIndex(static_cast<int>(i));
            break;
        }
    }
    for (size_t i = 0; i < endFlags_.size(); ++i) {
        if (endFlags_[i].second == shown->endFlag) {
            endFlagPopup_->setCurrentIndex(static_cast<int>(i));
            break;
        }
    }
    FormatPopUp::show(*postFormatPopup_, postFormats_, shown->scanDataPostFormat);
}

void DefaultPostingViewController::updateDevice() {
    auto shown = device();
    if (!shown) {
        return;
    }
    if (const int i = startFlagPopup_->currentIndex(); i >= 0 && static_cast<size_t>(i) < startFlags_.size()) {
        shown->startFlag = startFlags_[static_cast<size_t>(i)].second;
    }
    if (const int i = endFlagPopup_->currentIndex(); i >= 0 && static_cast<size_t>(i) < endFlags_.size()) {
        shown->endFlag = endFlags_[static_cast<size_t>(i)].second;
    }
    if (const int i = postFormatPopup_->currentIndex(); i >= 0 && static_cast<size_t>(i) < postFormats_.size()) {
        shown->scanDataPostFormat = postFormats_[static_cast<size_t>(i)];
    }
}

bool DefaultPostingViewController::isDeviceOptionChanged() const {
    auto shown = device();
    if (!shown) {
        return false;
    }
    if (const int i = startFlagPopup_->currentIndex(); i >= 0 && static_cast<size_t>(i) < startFlags_.size() &&
                                                       startFlags_[static_cast<size_t>(i)].second != shown->startFlag) {
        return true;
    }
    if (const int i = endFlagPopup_->currentIndex(); i >= 0 && static_cast<size_t>(i) < endFlags_.size() &&
                                                     endFlags_[static_cast<size_t>(i)].second != shown->endFlag) {
        return true;
    }
    if (const int i = postFormatPopup_->currentIndex();
        i >= 0 && static_cast<size_t>(i) < postFormats_.size() &&
        postFormats_[static_cast<size_t>(i)] != shown->scanDataPostFormat) {
        return true;
    }
    return false;
}

}  // namespace tovo
