/*
 * An option pane for one reader type: it overrides the base class's hooks to fill its controls,
 * show the reader's values in them, write them back and report a difference. The base class holds
 * the device and does the wiring, and the slots here take single control changes.
 */
#pragma once

#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <optional>

// Forward declarations are enough because the header only handles pointers to these widgets; code
// that calls through an accessor must include the widget's own header.
class QCheckBox;
class QLabel;
class QSlider;
class QTimeEdit;

namespace tovo {

class CipherLab1800Device;

// "Cipher1800": the CipherLab 1800 reader's EPC (posted as CSN) and user
// data posts, constant reading, auto-off and output power.
class CipherLab1800ViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Cipher1800";

    explicit CipherLab1800ViewController(QWidget* parent = nullptr);

    // The base class answers 0, so a pane with controls has to give its own height.
    int viewHeight() const override { return 140; }
    std::optional<std::string> idDataName() const override { return "CSN"; }
    std::vector<DataType> supportedDataTypes() const override { return {DataType::userdata, DataType::ndef}; }
    void setupControls() override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    // Static, so the lists can be read without a pane.
    static const std::vector<ScanDataFormat>& csnFormats();
    static const std::vector<ScanDataFormat>& userdataFormats();
    // The power the reader takes at most: 3 for a model 1861, else 19.
    static int64_t maximumPower(const CipherLab1800Device& reader);

    QComboBox* csnPostButton() const { return csnPostButton_; }
    QComboBox* userdataPostButton() const { return userdataPostButton_; }
    QCheckBox* constantReadButton() const { return constantReadButton_; }
    QTimeEdit* autoOffPicker() const { return autoOffPicker_; }
    QLabel* powerLabel() const { return powerLabel_; }
    QSlider* powerSlider() const { return powerSlider_; }

public slots:
    void csnPostChanged();
    void userdataPostChanged();
    void powerSliderChanged();

private:
    // May be null: the base class holds the device only weakly.
    std::shared_ptr<CipherLab1800Device> reader() const;

    QComboBox* csnPostButton_ = nullptr;
    QComboBox* userdataPostButton_ = nullptr;
    QCheckBox* constantReadButton_ = nullptr;
    QTimeEdit* autoOffPicker_ = nullptr;
    QLabel* powerLabel_ = nullptr;
    QSlider* powerSlider_ = nullptr;
};

}  // namespace tovo
