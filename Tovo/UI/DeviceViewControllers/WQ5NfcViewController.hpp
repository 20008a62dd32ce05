/*
 * Declares an options pane that stores no option values of its own: its data members are pointers
 * to Qt controls, and the edited state sits in those controls. The base class reaches it through
 * the virtual overrides, while the accessors hand the controls to other code and the public slots
 * take the edits. The pointers are initialised to null, so an accessor is useful only once the
 * control behind it has been created.
 */
#pragma once

#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <optional>

// Forward declarations are enough for the pointers below; code that calls into a control must
// include its Qt header. QComboBox is not listed, so its declaration has to come in through the
// included headers.
class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimeEdit;

namespace tovo {

class PexorNfcWQ5Device;

// "WQ5-NFC": the options of the maker's NFC handheld: CSN and user data
// posts, beep, constant reading, auto-off, RF standard, output power, the
// scanning and interval times, and NDEF direct mode, which sets several of
// the others itself.
class WQ5NfcViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "WQ5-NFC";

    explicit WQ5NfcViewController(QWidget* parent = nullptr);

    int viewHeight() const override { return 278; }
    std::optional<std::string> idDataName() const override { return "CSN"; }
    // The CSN is not in this list; idDataName gives it separately.
    std::vector<DataType> supportedDataTypes() const override { return {DataType::userdata, DataType::ndef}; }
    void setupControls() override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    // Both lists are returned by reference, so they must outlive the call.
    static const std::vector<ScanDataFormat>& csnFormats();
    static const std::vector<ScanDataFormat>& userdataFormats();
    // The RF standards of the ISO pop-up, by raw value: 1, 2, 3, 4.
    static const std::vector<int64_t>& isoStandards();

    QCheckBox* ndefDirectDataButton() const { return ndefDirectDataButton_; }
    QComboBox* csnPostButton() const { return csnPostButton_; }
    QComboBox* userdataPostButton() const { return userdataPostButton_; }
    QSpinBox* userdataLengthField() const { return userdataLengthField_; }
    int userdataLength() const;
    QCheckBox* beepOnScanButton() const { return beepOnScanButton_; }
    QCheckBox* constantReadButton() const { return constantReadButton_; }
    QTimeEdit* autoOffPicker() const { return autoOffPicker_; }
    QComboBox* isoButton() const { return isoButton_; }
    // The power segments: 0 full, 1 reduced.
    QPushButton* powerSegment(int segment) const;
    int selectedPowerSegment() const;
    QLabel* scanningLabel() const { return scanningLabel_; }
    QSlider* scanningSlider() const { return scanningSlider_; }
    QLabel* intervalLabel() const { return intervalLabel_; }
    QSlider* intervalSlider() const { return intervalSlider_; }

public slots:
    void csnPostChanged();
    void userdataPostChanged();
    void ndefDirectDataChanged();
    void scanningSliderChanged();
    void intervalSliderChanged();

private:
    std::shared_ptr<PexorNfcWQ5Device> reader() const;
    // The result can be empty, so a caller has to check it before using the value as a standard.
    std::optional<int64_t> selectedStandard() const;

    QCheckBox* ndefDirectDataButton_ = nullptr;
    QComboBox* csnPostButton_ = nullptr;
    QComboBox* userdataPostButton_ = nullptr;
    QSpinBox* userdataLengthField_ = nullptr;
    QCheckBox* beepOnScanButton_ = nullptr;
    QCheckBox* constantReadButton_ = nullptr;
    QTimeEdit* autoOffPicker_ = nullptr;
    QComboBox* isoButton_ = nullptr;
    // Groups the power buttons but is no widget itself, so the buttons have to be placed in a
    // layout separately.
    QButtonGroup* powerSegmentedControl_ = nullptr;
    QLabel* scanningLabel_ = nullptr;
    QSlider* scanningSlider_ = nullptr;
    QLabel* intervalLabel_ = nullptr;
    QSlider* intervalSlider_ = nullptr;
};

}  // namespace tovo
