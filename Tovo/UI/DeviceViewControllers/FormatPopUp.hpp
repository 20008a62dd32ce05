#pragma once

#include "Tovo/Sources/Scans/ScanDataFormat.hpp"

#include <vector>

class QComboBox;

namespace tovo {

// A post pop-up of an option pane: item i stands for entry i of a fixed
// format list, and entry 0 is OFF by convention.
class FormatPopUp {
public:
    // One item per entry, titled with the format's display text.
    static void fill(QComboBox& popup, const std::vector<ScanDataFormat>& formats);
    // Selects the first entry equal to `format`; item 0 when the list lacks it.
    static void show(QComboBox& popup, const std::vector<ScanDataFormat>& formats, ScanDataFormat format);
    // The entry the selected item stands for; entry 0 when nothing valid is selected.
    static ScanDataFormat selected(const QComboBox& popup, const std::vector<ScanDataFormat>& formats);
    // The list every UHF pane offers for EPC, TID and user data:
    // OFF, HEX, HEX (lowercase), ASCII, DEC, DEC BYTEWISE.
    static const std::vector<ScanDataFormat>& uhfFormats();
};

}  // namespace tovo
