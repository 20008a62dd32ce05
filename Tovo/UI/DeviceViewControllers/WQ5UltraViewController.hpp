#pragma once

#include "Tovo/UI/DeviceViewControllers/UhfReaderViewController.hpp"

class QTimeEdit;

namespace tovo {

class PexorUltraWQ5Device;

// "WQ5-Ultra": the options of the maker's UHF handheld: EPC, TID and user
// data posts, beep, constant reading, auto-off, output power and the
// scanning and interval times.
class WQ5UltraViewController : public UhfReaderViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "WQ5-Ultra";

    explicit WQ5UltraViewController(QWidget* parent = nullptr);

    int viewHeight() const override { return 278; }
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    QCheckBox* beepOnScanButton() const { return beepOnScanButton_; }
    QTimeEdit* autoOffPicker() const { return autoOffPicker_; }
    QLabel* scanningLabel() const { return scanningLabel_; }
    QSlider* scanningSlider() const { return scanningSlider_; }
    QLabel* intervalLabel() const { return intervalLabel_; }
    QSlider* intervalSlider() const { return intervalSlider_; }

public slots:
    void scanningSliderChanged();
    void intervalSliderChanged();

private:
    std::shared_ptr<PexorUltraWQ5Device> reader() const;

    QCheckBox* beepOnScanButton_ = nullptr;
    QTimeEdit* autoOffPicker_ = nullptr;
    QLabel* scanningLabel_ = nullptr;
    QSlider* scanningSlider_ = nullptr;
    QLabel* intervalLabel_ = nullptr;
    QSlider* intervalSlider_ = nullptr;
};

}  // namespace tovo
