#include "Tovo/UI/DeviceViewControllers/WQ5UltraViewController.hpp"

#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/UI/DeviceViewControllers/ReaderPaneControls.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QTimeEdit>

namespace tovo {

WQ5UltraViewController::WQ5UltraViewController(QWidget* parent)
    : DeviceOptionsViewController(parent), grid_(new QGridLayout(this)), posts_(*this, *grid_, 0) {
    using Controls = ReaderPaneControls;
    grid_->setContentsMargins(12, 4, 12, 4);
    grid_->setVerticalSpacing(2);
    beepOnScanButton_ = new QCheckBox(tr("Beep on scan"), this);
    constantReadButton_ = new QCheckBox(tr("Constant read mode"), this);
    autoOffPicker_ = Controls::makeAutoOffPicker(this);
    powerSlider_ = Controls::makeSlider(this, 0, PexorUltraWQ5Device::maximumOutputPower);
    powerLabel_ = new QLabel(this);
    scanningSlider_ = Controls::makeSlider(this, 1, 50);
    scanningLabel_ = new QLabel(this);
    intervalSlider_ = Controls::makeSlider(this, 1, 50);
    intervalLabel_ = new QLabel(this);
    grid_->addWidget(beepOnScanButton_, 3, 0, 1, 2);
    grid_->addWidget(constantReadButton_, 3, 2, 1, 2);
    grid_->addWidget(new QLabel(tr("Auto-off:"), this), 4, 0);
    grid_->addWidget(autoOffPicker_, 4, 1);
    const std::pair<const char*, std::pair<QSlider*, QLabel*>> sliders[] = {
        {"Power:", {powerSlider_, powerLabel_}},
        {"Scanning:", {scanningSlider_, scanningLabel_}},
        {"Interval:", {intervalSlider_, intervalLabel_}}};
    int row = 5;
    for (const auto& [title, pair] : sliders) {
        grid_->addWidget(new QLabel(tr(title), this), row, 0);
        grid_->addWidget(pair.first, row, 1, 1, 2);
        grid_->addWidget(pair.second, row, 3);
        markHasAction(pair.first);
        ++row;
    }
    connect(powerSlider_, &QSlider::valueChanged, this, &WQ5UltraViewController::powerSliderChanged);
    connect(scanningSlider_, &QSlider::valueChanged, this, &WQ5UltraViewController::scanningSliderChanged);
    connect(intervalSlider_, &QSlider::valueChanged, this, &WQ5UltraViewController::intervalSliderChanged);
}

std::shared_ptr<PexorUltraWQ5Device> WQ5UltraViewController::reader() const {
    return std::dynamic_pointer_cast<PexorUltraWQ5Device>(device());
}

void WQ5UltraViewController::setupControls() {
    posts_.setup();
}

void WQ5UltraViewController::updateControls() {
    auto shown = reader();
    if (!shown) {
        return;
    }
    using Controls = ReaderPaneControls;
    Controls::Loading loading(*this);
    posts_.show(*shown);
    beepOnScanButton_->setChecked(shown->beepOnScan);
    constantReadButton_->setChecked(shown->constantReadMode);
    Controls::showAutoOff(*autoOffPicker_, shown->autoOff());
    Controls::showPower(*powerSlider_, *powerLabel_, shown->outputPower());
    Controls::showTime(*scanningSlider_, *scanningLabel_, shown->scanningTime());
    Controls::showTime(*intervalSlider_, *intervalLabel_, shown->intervalTime());
}

void WQ5UltraViewController::updateDevice() {
    auto shown = reader();
    if (!shown) {
        return;
    }
    using Controls = ReaderPaneControls;
    posts_.write(*shown);
    shown->beepOnScan = beepOnScanButton_->isChecked();
    shown->constantReadMode = constantReadButton_->isChecked();
    shown->setAutoOff(Controls::autoOff(*autoOffPicker_, PexorWQ5DeviceProtocol::minimumAutoOff,
                                        PexorWQ5DeviceProtocol::maximumAutoOff));
    shown->setOutputPower(Controls::power(*powerSlider_, 0, PexorUltraWQ5Device::maximumOutputPower));
    shown->setScanningTime(Controls::time(*scanningSlider_));
    shown->setIntervalTime(Controls::time(*intervalSlider_));
}

bool WQ5UltraViewController::isDeviceOptionChanged() const {
    auto shown = reader();
    if (!shown) {
        return false;
    }
    using Controls = ReaderPaneControls;
    return posts_.differs(*shown) || shown->beepOnScan != beepOnScanButton_->isChecked() ||
           shown->constantReadMode != constantReadButton_->isChecked() ||
           shown->autoOff() != Controls::autoOff(*autoOffPicker_) || shown->outputPower() != powerSlider_->value() ||
           shown->scanningTime() != Controls::time(*scanningSlider_) ||
           shown->intervalTime() != Controls::time(*intervalSlider_);
}

void WQ5UltraViewController::powerSliderChanged() {
    ReaderPaneControls::powerSliderChanged(*powerSlider_, *powerLabel_);
    updateHostButtons();
}

void WQ5UltraViewController::scanningSliderChanged() {
    ReaderPaneControls::timeSliderChanged(*scanningSlider_, *scanningLabel_);
    updateHostButtons();
}

void WQ5UltraViewController::intervalSliderChanged() {
    ReaderPaneControls::timeSliderChanged(*intervalSlider_, *intervalLabel_);
    updateHostButtons();
}

}  // namespace tovo
