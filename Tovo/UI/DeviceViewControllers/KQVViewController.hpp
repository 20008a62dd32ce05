#pragma once

#include "Tovo/UI/DeviceViewControllers/OptionTableViewController.hpp"

#include <cstdint>
#include <string>

namespace tovo {

// "KQV": the attribute-value-pair UHF readers' formats of EPC, TID and user
// memory with their lengths, constant reading, power in percent and, on the
// KQB, its three antenna ports.
class KQVViewController : public OptionTableViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "KQV";

    explicit KQVViewController(QWidget* parent = nullptr);

    // "80% (400 dBm)": the percentage and what it gives on the device's
    // model; 0 dBm for a device that is no KQV, KQB or Wex.
    static std::string powerText(const Device* device, int64_t percent);

    // The lengths as edited: their spin boxes' values.
    int64_t tidLength() const;
    void setTidLength(int64_t length);
    int64_t userdataLength() const;
    void setUserdataLength(int64_t length);

    QComboBox* epcPostButton() const { return popUp("epcPostButton"); }
    QComboBox* tidPostButton() const { return popUp("tidPostButton"); }
    QComboBox* userdataPostButton() const { return popUp("userdataPostButton"); }
    QSpinBox* tidLengthField() const { return spinBox("tidLengthField"); }
    QSpinBox* userdataLengthField() const { return spinBox("userdataLengthField"); }
    QCheckBox* constantReadButton() const { return checkBox("constantReadButton"); }
    QSlider* powerSlider() const { return slider("powerSlider"); }
    QLabel* powerLabel() const { return sliderLabel("powerSlider"); }
    QWidget* antennaView() const { return line("antenna1Button"); }
    QCheckBox* antennaButton(int port) const { return checkBox("antenna" + std::to_string(port) + "Button"); }
};

}  // namespace tovo
