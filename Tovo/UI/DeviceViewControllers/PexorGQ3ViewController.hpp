#pragma once

#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;

namespace tovo {

class PexorGQ3Device;
class TextEncoding;

// The trigger scanners' options: the text encoding their readings are
// decoded with, and the scanner's own constant reading.
class PexorGQ3ViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "PexorGQ3";

    explicit PexorGQ3ViewController(QWidget* parent = nullptr);

    int viewHeight() const override { return 84; }
    void setupControls() override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    // The encodings offered, in the pop-up's order.
    static const std::vector<TextEncoding>& encodings();

    QComboBox* encodingPopup() const { return encodingPopup_; }
    QCheckBox* constantReadMode() const { return constantReadMode_; }

private:
    std::shared_ptr<PexorGQ3Device> scanner() const;

    QComboBox* encodingPopup_ = nullptr;
    QCheckBox* constantReadMode_ = nullptr;
};

}  // namespace tovo
