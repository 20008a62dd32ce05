/*
 * Builds the controls of one UHF reader's options and moves values between them and the device
 * object. updateControls copies device to controls, updateDevice copies controls to device, and
 * isDeviceOptionChanged compares the two without changing either. All three fetch the device
 * through reader() and do nothing, or report no change, when it is not of the expected type. An
 * option added here has to appear in all three, or it will be shown, saved or compared
 * incompletely.
 */
#include "Tovo/UI/DeviceViewControllers/WQ5UltraViewController.hpp"

#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/UI/DeviceViewControllers/ReaderPaneControls.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QTimeEdit>

namespace tovo {

// The base class gets 0 and the device's maximum output power. It also supplies the grid, the
// constant-read box and the power slider with its label, which are only placed here, from grid row
// 3 down.
WQ5UltraViewController::WQ5UltraViewController(QWidget* parent)
    : UhfReaderViewController(0, PexorUltraWQ5Device::maximumOutputPower, parent) {
    using Controls = ReaderPaneControls;
    beepOnScanButton_ = new QCheckBox(tr("Beep on scan"), this);
    autoOffPicker_ = Controls::makeAutoOffPicker(this);
    scanningSlider_ = Controls::makeTimeSlider(this);
    scanningLabel_ = new QLabel(this);
    intervalSlider_ = Controls::makeTimeSlider(this);
    intervalLabel_ = new QLabel(this);
    auto* layout = grid();
    layout->addWidget(beepOnScanButton_, 3, 0, 1, 2);
    layout->addWidget(constantReadButton(), 3, 2, 1, 2);
    layout->addWidget(new QLabel(tr("Auto-off:"), this), 4, 0);
    layout->addWidget(autoOffPicker_, 4, 1);
    const std::pair<const char*, std::pair<QSlider*, QLabel*>> sliders[] = {
        {"Power:", {powerSlider(), powerLabel()}},
        {"Scanning:", {scanningSlider_, scanningLabel_}},
        {"Interval:", {intervalSlider_, intervalLabel_}}};
    // The sliders take rows 5, 6 and 7 in the order of the array: title in column 0, slider across
    // columns 1 and 2, value label in column 3.
    int row = 5;
    for (const auto& [title, pair] : sliders) {
        layout->addWidget(new QLabel(tr(title), this), row, 0);
        layout->addWidget(pair.first, row, 1, 1, 2);
        layout->addWidget(pair.second, row, 3);
        markHasAction(pair.first);
        ++row;
    }
    // Only the two time sliders are connected here; the power slider belongs to the base class.
    connect(scanningSlider_, &QSlider::valueChanged, this, &WQ5UltraViewController::scanningSliderChanged);
    connect(intervalSlider_, &QSlider::valueChanged, this, &WQ5UltraViewController::intervalSliderChanged);
}

std::shared_ptr<PexorUltraWQ5Device> WQ5UltraViewController::reader() const {
    // The cast gives null both for no device and for a device of another type, so each caller
    // checks the result first.
    return std::dynamic_pointer_cast<PexorUltraWQ5Device>(device());
}

void WQ5UltraViewController::updateControls() {
    auto shown = reader();
    if (!shown) {
        return;
    }
    using Controls = ReaderPaneControls;
    // A named local, so that it lives until the function returns and spans the setters below.
    // Setting a slider to a new value emits valueChanged, which runs the slots of this class just
    // as a user's drag does.
    Controls::Loading loading(*this);
    showPosts(*shown);
    beepOnScanButton_->setChecked(shown->beepOnScan);
    constantReadButton()->setChecked(shown->constantReadMode);
    Controls::showAutoOff(*autoOffPicker_, shown->autoOff());
    showPower(shown->outputPower());
    Controls::showTime(*scanningSlider_, *scanningLabel_, shown->scanningTime());
    Controls::showTime(*intervalSlider_, *intervalLabel_, shown->intervalTime());
}

void WQ5UltraViewController::updateDevice() {
    auto shown = reader();
    if (!shown) {
        return;
    }
    using Controls = ReaderPaneControls;
    writePosts(*shown);
    shown->beepOnScan = beepOnScanButton_->isChecked();
    shown->constantReadMode = constantReadButton()->isChecked();
    // The protocol's minimum and maximum auto-off go along with the picker, so the limits come
    // from the device side and not from this pane.
    shown->setAutoOff(Controls::autoOff(*autoOffPicker_, PexorWQ5DeviceProtocol::minimumAutoOff,
                                        PexorWQ5DeviceProtocol::maximumAutoOff));
    shown->setOutputPower(clampedPower());
    shown->setScanningTime(Controls::time(*scanningSlider_));
    shown->setIntervalTime(Controls::time(*intervalSlider_));
}

bool WQ5UltraViewController::isDeviceOptionChanged() const {
    auto shown = reader();
    // Without a matching device there is nothing to save, so no change is reported.
    if (!shown) {
        return false;
    }
    using Controls = ReaderPaneControls;
    return postsDiffer(*shown) || shown->beepOnScan != beepOnScanButton_->isChecked() ||
           shown->constantReadMode != constantReadButton()->isChecked() ||
           shown->autoOff() != Controls::autoOff(*autoOffPicker_) || shown->outputPower() != powerSlider()->value() ||
           shown->scanningTime() != Controls::time(*scanningSlider_) ||
           shown->intervalTime() != Controls::time(*intervalSlider_);
}

// Refreshes the label beside the slider, then has the host's buttons updated, since the edit may
// have changed whether the options differ from the device.
void WQ5UltraViewController::scanningSliderChanged() {
    ReaderPaneControls::timeSliderChanged(*scanningSlider_, *scanningLabel_);
    updateHostButtons();
}

void WQ5UltraViewController::intervalSliderChanged() {
    ReaderPaneControls::timeSliderChanged(*intervalSlider_, *intervalLabel_);
    updateHostButtons();
}

}  // namespace tovo
