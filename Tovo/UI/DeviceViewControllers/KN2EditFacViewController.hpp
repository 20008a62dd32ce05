#pragma once

#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2OptionsViewController.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace tovo {


// The KN2's facility-code settings: whether the facility code goes in front
// of the PACS number, the delimiter between them, its output format and
// where it lies in the card's bits, with a calculator that finds the bits
// from a scanned card and the printed code. The pane reads and fills the
// controls; the sheet never writes the device.
class KN2EditFacViewController : public KN2OptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "KN2 Facility Code";
    static constexpr double messageSeconds = 3.0;

    explicit KN2EditFacViewController(QWidget* parent = nullptr);


    // The delimiter box's names with the text each stands for in a scan.
    static const std::vector<std::pair<std::string, std::string>>& delimiters();
    // DEC, HEX, HEX (lowercase), the format box's items in order.
    static const std::vector<ScanDataFormat>& formats();

    // The text a scan carries: a listed name's characters, or what was
    // typed, as typed.
    std::string delimiterText() const;
    // Shows a listed delimiter by its name, any other text as it is.
    void setDelimiterText(const std::string& text);
    // DEC while no item is selected.
    ScanDataFormat selectedFormat() const;
    // Item 0 when the format is not listed.
    void selectFormat(ScanDataFormat format);

    QCheckBox* prependFacButton() const { return prependFacButton_; }
    QComboBox* delimiterComboBox() const { return delimiterComboBox_; }
    QComboBox* formatComboBox() const { return formatComboBox_; }
    QLineEdit* startBitField() const { return startBitField_; }
    QLineEdit* bitsCountField() const { return bitsCountField_; }
    QLineEdit* scanValueField() const { return scanValueField_; }
    QLineEdit* printedValueField() const { return printedValueField_; }
    QPushButton* calculateButton() const { return calculateButton_; }
    QPushButton* doneButton() const { return doneButton_; }

    void calculate();

protected:
    void ownScanReceived(const Scan& scan) override;

private:
    void inputsChanged();

    QCheckBox* prependFacButton_ = nullptr;
    QComboBox* delimiterComboBox_ = nullptr;
    QComboBox* formatComboBox_ = nullptr;
    QLineEdit* startBitField_ = nullptr;
    QLineEdit* bitsCountField_ = nullptr;
    QLineEdit* scanValueField_ = nullptr;
    QLineEdit* printedValueField_ = nullptr;
    QPushButton* calculateButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
};

}  // namespace tovo
