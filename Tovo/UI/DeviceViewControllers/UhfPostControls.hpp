#pragma once

#include "Tovo/Sources/Scans/ScanDataFormat.hpp"

#include <vector>

class QComboBox;
class QGridLayout;
class QSpinBox;

namespace tovo {

class DeviceOptionsViewController;
class ReadingTidAndUserdataProtocol;

// The EPC, TID and user-data post pop-ups of a UHF reader's pane with the
// TID and user-data lengths. Each pop-up's choice sets its own length's
// enabled state and runs the pane's posting check with the other two.
class UhfPostControls {
public:
    // Makes the controls as children of `pane` and puts them in `layout`'s
    // first three rows from `row`, columns 0 to 3.
    UhfPostControls(DeviceOptionsViewController& pane, QGridLayout& layout, int row);

    // OFF, HEX, HEX (lowercase), ASCII, DEC, DEC BYTEWISE; the TID pop-up
    // takes the EPC list.
    static const std::vector<ScanDataFormat>& epcFormats();
    static const std::vector<ScanDataFormat>& userdataFormats();

    void setup();
    // Shows the reader's posts and lengths and runs the three post handlers.
    void show(const ReadingTidAndUserdataProtocol& reader);
    // Formats and lengths in the order the reader's options list them.
    void write(ReadingTidAndUserdataProtocol& reader) const;
    bool differs(const ReadingTidAndUserdataProtocol& reader) const;

    void epcPostChanged();
    void tidPostChanged();
    void userdataPostChanged();

    QComboBox* epcPostButton() const { return epcPostButton_; }
    QComboBox* tidPostButton() const { return tidPostButton_; }
    QComboBox* userdataPostButton() const { return userdataPostButton_; }
    QSpinBox* tidLengthField() const { return tidLengthField_; }
    QSpinBox* userdataLengthField() const { return userdataLengthField_; }
    int tidLength() const;
    void setTidLength(int length);
    int userdataLength() const;
    void setUserdataLength(int length);

private:
    DeviceOptionsViewController& pane_;
    QComboBox* epcPostButton_ = nullptr;
    QComboBox* tidPostButton_ = nullptr;
    QComboBox* userdataPostButton_ = nullptr;
    QSpinBox* tidLengthField_ = nullptr;
    QSpinBox* userdataLengthField_ = nullptr;
};

}  // namespace tovo
