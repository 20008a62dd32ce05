#pragma once

#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/UhfPostControls.hpp"

#include <optional>

class QCheckBox;
class QLabel;
class QSlider;
class QTimeEdit;

namespace tovo {

class PexorUltraWQ5Device;

// "WQ5-Ultra": the options of the maker's UHF handheld: EPC, TID and user
// data posts, beep, constant reading, auto-off, output power and the
// scanning and interval times.
class WQ5UltraViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "WQ5-Ultra";

    explicit WQ5UltraViewController(QWidget* parent = nullptr);

    int viewHeight() const override { return 278; }
    std::optional<std::string> idDataName() const override { return "EPC"; }
    std::vector<DataType> supportedDataTypes() const override { return {DataType::tid, DataType::userdata}; }
    void setupControls() override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    // The post pop-ups and lengths.
    const UhfPostControls& posts() const { return posts_; }
    QCheckBox* beepOnScanButton() const { return beepOnScanButton_; }
    QCheckBox* constantReadButton() const { return constantReadButton_; }
    QTimeEdit* autoOffPicker() const { return autoOffPicker_; }
    QLabel* powerLabel() const { return powerLabel_; }
    QSlider* powerSlider() const { return powerSlider_; }
    QLabel* scanningLabel() const { return scanningLabel_; }
    QSlider* scanningSlider() const { return scanningSlider_; }
    QLabel* intervalLabel() const { return intervalLabel_; }
    QSlider* intervalSlider() const { return intervalSlider_; }

public slots:
    void epcPostChanged() { posts_.epcPostChanged(); }
    void tidPostChanged() { posts_.tidPostChanged(); }
    void userdataPostChanged() { posts_.userdataPostChanged(); }
    void powerSliderChanged();
    void scanningSliderChanged();
    void intervalSliderChanged();

private:
    std::shared_ptr<PexorUltraWQ5Device> reader() const;

    QCheckBox* beepOnScanButton_ = nullptr;
    QCheckBox* constantReadButton_ = nullptr;
    QTimeEdit* autoOffPicker_ = nullptr;
    QLabel* powerLabel_ = nullptr;
    QSlider* powerSlider_ = nullptr;
    QLabel* scanningLabel_ = nullptr;
    QSlider* scanningSlider_ = nullptr;
    QLabel* intervalLabel_ = nullptr;
    QSlider* intervalSlider_ = nullptr;
    // Last: its constructor lays the pop-ups into the pane's grid.
    QGridLayout* grid_ = nullptr;
    UhfPostControls posts_;
};

}  // namespace tovo
