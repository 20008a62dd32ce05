#pragma once

#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <cstdint>
#include <optional>

class QCheckBox;
class QGridLayout;
class QLabel;
class QSlider;
class QSpinBox;

namespace tovo {

class ReadingTidAndUserdataProtocol;

// What the panes of the UHF readers that post EPC, TID and user data share:
// the three post pop-ups with the TID and user-data lengths, constant
// reading and the output power. Each pop-up's choice sets its own length's
// enabled state and runs the posting check with the other two.
class UhfReaderViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    std::optional<std::string> idDataName() const override { return "EPC"; }
    std::vector<DataType> supportedDataTypes() const override { return {DataType::tid, DataType::userdata}; }
    // Fills the post pop-ups; works without a device.
    void setupControls() override;

    // OFF, HEX, HEX (lowercase), ASCII, DEC, DEC BYTEWISE; the TID pop-up
    // takes the EPC list.
    static const std::vector<ScanDataFormat>& epcFormats();
    static const std::vector<ScanDataFormat>& userdataFormats();

    QComboBox* epcPostButton() const { return epcPostButton_; }
    QComboBox* tidPostButton() const { return tidPostButton_; }
    QComboBox* userdataPostButton() const { return userdataPostButton_; }
    QSpinBox* tidLengthField() const { return tidLengthField_; }
    QSpinBox* userdataLengthField() const { return userdataLengthField_; }
    int tidLength() const;
    int userdataLength() const;
    QCheckBox* constantReadButton() const { return constantReadButton_; }
    QLabel* powerLabel() const { return powerLabel_; }
    QSlider* powerSlider() const { return powerSlider_; }

public slots:
    void epcPostChanged();
    void tidPostChanged();
    void userdataPostChanged();
    void powerSliderChanged();

protected:
    // The posts take rows 0 to 2 of the grid, columns 0 to 3; the member
    // places constant reading and power itself.
    UhfReaderViewController(int64_t minimumPower, int64_t maximumPower, QWidget* parent);
    QGridLayout* grid() const { return grid_; }

    // Posts and lengths, each followed by its post handler.
    void showPosts(const ReadingTidAndUserdataProtocol& reader);
    // Formats and lengths in the order the reader's options list them.
    void writePosts(ReadingTidAndUserdataProtocol& reader) const;
    bool postsDiffer(const ReadingTidAndUserdataProtocol& reader) const;
    void showPower(int64_t power);
    // The slider's value within the reader's range.
    int64_t clampedPower() const;

private:
    int64_t minimumPower_;
    int64_t maximumPower_;
    QGridLayout* grid_ = nullptr;
    QComboBox* epcPostButton_ = nullptr;
    QComboBox* tidPostButton_ = nullptr;
    QComboBox* userdataPostButton_ = nullptr;
    QSpinBox* tidLengthField_ = nullptr;
    QSpinBox* userdataLengthField_ = nullptr;
    QCheckBox* constantReadButton_ = nullptr;
    QLabel* powerLabel_ = nullptr;
    QSlider* powerSlider_ = nullptr;
};

}  // namespace tovo
