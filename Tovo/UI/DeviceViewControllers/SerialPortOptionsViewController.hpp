/*
 * Declares the pane for a serial link's line settings along with the value lists its pop-ups
 * offer. Those lists are both the source of the pop-up items and the table that turns a selected
 * position back into a value. The one exception is a baud rate outside the list, which is kept
 * separately and takes the position right after it.
 */
#pragma once

#include "Tovo/Sources/Internal/SerialPortParity.hpp"
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;

namespace tovo {

class SerialPortTransport;

// "Serial port options": the line settings of a serial-port link.
class SerialPortOptionsViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Serial port options";

    explicit SerialPortOptionsViewController(QWidget* parent = nullptr);

    int viewHeight() const override { return 130; }
    void setupControls() override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    // New rates can be added anywhere, as positions are worked out from this list at run time. The
    // element type has to stay the one the transport's rate loads as, because indexOf deduces a
    // single type from both.
    const std::vector<int64_t> baudRates{1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 76800, 115200, 230400};
    const std::vector<int64_t> dataBits{5, 6, 7, 8};
    // The first entry is also what the pop-up falls back to for a parity not listed here; the same
    // goes for stopBits.
    const std::vector<SerialPortParity> parities{SerialPortParity::none, SerialPortParity::odd, SerialPortParity::even};
    const std::vector<int64_t> stopBits{1, 2};

    QComboBox* baudRatePopup() const { return baudRatePopup_; }
    QComboBox* dataBitsPopup() const { return dataBitsPopup_; }
    QComboBox* parityPopup() const { return parityPopup_; }
    QComboBox* stopBitsPopup() const { return stopBitsPopup_; }
    QCheckBox* xonxoffButton() const { return xonxoffButton_; }
    QCheckBox* rtsctsButton() const { return rtsctsButton_; }
    QCheckBox* dtrdsrButton() const { return dtrdsrButton_; }
    QCheckBox* rtsButton() const { return rtsButton_; }
    QCheckBox* dtrButton() const { return dtrButton_; }

public slots:
    void flowControlChanged();

private:
    // The returned shared pointer keeps the transport alive while a method works on it, even if
    // the device drops it meanwhile.
    std::shared_ptr<SerialPortTransport> serialTransport() const;
    // The baud rate the pop-up's item stands for; none without a selection.
    std::optional<int64_t> selectedBaudRate() const;

    QComboBox* baudRatePopup_ = nullptr;
    QComboBox* dataBitsPopup_ = nullptr;
    QComboBox* parityPopup_ = nullptr;
    QComboBox* stopBitsPopup_ = nullptr;
    QCheckBox* xonxoffButton_ = nullptr;
    QCheckBox* rtsctsButton_ = nullptr;
    QCheckBox* dtrdsrButton_ = nullptr;
    QCheckBox* rtsButton_ = nullptr;
    QCheckBox* dtrButton_ = nullptr;
    // A rate the port runs at that the list lacks, shown after the list.
    std::optional<int64_t> extraBaudRate_;
};

}  // namespace tovo
