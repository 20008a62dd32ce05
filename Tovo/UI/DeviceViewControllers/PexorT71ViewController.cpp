/*
 * Shows four check boxes for the device and keeps two of them dependent: keeping time stamps is
 * enabled by batch mode, and asking to clean scans by the download. The click handlers apply these
 * rules for the user's clicks, while updateControls and the alert's answer, which set boxes from
 * code, apply them by hand. The device changes only in updateDevice, where batch mode is stored on
 * only together with the download.
 */
#include "Tovo/UI/DeviceViewControllers/PexorT71ViewController.hpp"

#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/UI/TovoAlert.hpp"

#include <QCheckBox>
#include <QPointer>
#include <QVBoxLayout>

namespace tovo {

PexorT71ViewController::PexorT71ViewController(QWidget* parent) : DeviceOptionsViewController(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(4);
    batchModeButton_ = new QCheckBox(tr("Batch mode"), this);
    keepBatchTimestampButton_ = new QCheckBox(tr("Keep batch time stamps"), this);
    downloadScansOnConnectButton_ = new QCheckBox(tr("Download scans on connect"), this);
    askToCleanScansButton_ = new QCheckBox(tr("Ask to clean scans after downloading"), this);
    for (auto* box : {batchModeButton_, keepBatchTimestampButton_, downloadScansOnConnectButton_,
                      askToCleanScansButton_}) {
        layout->addWidget(box);
    }
    markHasAction(batchModeButton_);
    markHasAction(downloadScansOnConnectButton_);
    // clicked fires for the user's clicks but not for setChecked, so loading a device through
    // updateControls can't bring up the batch mode question.
    connect(batchModeButton_, &QCheckBox::clicked, this, &PexorT71ViewController::batchModeEnabledChanged);
    connect(downloadScansOnConnectButton_, &QCheckBox::clicked, this,
            &PexorT71ViewController::downloadScansOnConnectChanged);
}

std::shared_ptr<PexorT71Device> PexorT71ViewController::scanner() const {
    return std::dynamic_pointer_cast<PexorT71Device>(device());
}

bool PexorT71ViewController::storedBatchMode() const {
    return batchModeButton_->isChecked() && downloadScansOnConnectButton_->isChecked();
}

void PexorT71ViewController::batchModeEnabledChanged() {
    keepBatchTimestampButton_->setEnabled(batchModeButton_->isChecked());
    updateHostButtons();
}

void PexorT71ViewController::downloadScansOnConnectChanged() {
    askToCleanScansButton_->setEnabled(downloadScansOnConnectButton_->isChecked());
    // Done before the question, because the download box has already changed and "No" runs no code
    // of its own.
    updateHostButtons();
    if (!downloadScansOnConnectButton_->isChecked() || batchModeButton_->isChecked()) {
        return;
    }
    // The QPointer turns null once the pane is destroyed, so a late answer does nothing instead of
    // reaching deleted check boxes.
    QPointer<PexorT71ViewController> self(this);
    TovoAlert alert("Do you want to enable batch mode on this scanner?", "");
    alert.button("Yes", [self] {
        if (!self) {
            return;
        }
        self->batchModeButton_->setChecked(true);
        self->keepBatchTimestampButton_->setChecked(true);
        // setChecked above doesn't run batchModeEnabledChanged, so its two steps, enabling the
        // time stamp box and updating the host's buttons, are repeated here.
        self->keepBatchTimestampButton_->setEnabled(true);
        self->updateHostButtons();
    });
    alert.button("No");
    alert.show(this);
}

void PexorT71ViewController::updateControls() {
    auto shown = scanner();
    if (!shown) {
        return;
    }
    batchModeButton_->setChecked(shown->batchModeEnabled);
    keepBatchTimestampButton_->setChecked(shown->keepBatchTimestamp);
    downloadScansOnConnectButton_->setChecked(shown->downloadScansOnConnect());
    askToCleanScansButton_->setChecked(shown->askToCleanScansAfterDownloading);
    // The enabled states are read from the boxes, so they must come after the boxes are set. A
    // disabled box keeps its tick, and updateDevice stores it all the same.
    keepBatchTimestampButton_->setEnabled(batchModeButton_->isChecked());
    askToCleanScansButton_->setEnabled(downloadScansOnConnectButton_->isChecked());
}

void PexorT71ViewController::updateDevice() {
    auto shown = scanner();
    if (!shown) {
        return;
    }
    shown->batchModeEnabled = batchModeButton_->isChecked();
    shown->keepBatchTimestamp = keepBatchTimestampButton_->isChecked();
    // Turning the download off turns batch mode off with it.
    shown->setDownloadScansOnConnect(downloadScansOnConnectButton_->isChecked());
    // Written again after the download setting so that this value is the one that stays. With
    // batch mode ticked and the download clear, the first assignment stores true and this one
    // false.
    shown->batchModeEnabled = storedBatchMode();
    shown->askToCleanScansAfterDownloading = askToCleanScansButton_->isChecked();
}

bool PexorT71ViewController::isDeviceOptionChanged() const {
    auto shown = scanner();
    if (!shown) {
        return false;
    }
    // The batch box is compared as shown: ticking it alone is a change the
    // user made, even though Apply stores it off while the download is off.
    return batchModeButton_->isChecked() != shown->batchModeEnabled ||
           keepBatchTimestampButton_->isChecked() != shown->keepBatchTimestamp ||
           downloadScansOnConnectButton_->isChecked() != shown->downloadScansOnConnect() ||
           askToCleanScansButton_->isChecked() != shown->askToCleanScansAfterDownloading;
}

}  // namespace tovo
