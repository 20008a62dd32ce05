/*
 * Ties combo box items to a format list by position alone: fill makes item i from entry i, show
 * turns a format into an index and selected turns the index back into a format. The same list, in
 * the same order, must therefore be passed to all three.
 */
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"

#include <QComboBox>

namespace tovo {

void FormatPopUp::fill(QComboBox& popup, const std::vector<ScanDataFormat>& formats) {
    popup.clear();
    for (auto format : formats) {
        const auto text = description(format);
        popup.addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
}

void FormatPopUp::show(QComboBox& popup, const std::vector<ScanDataFormat>& formats, ScanDataFormat format) {
    int index = 0;
    for (size_t i = 0; i < formats.size(); ++i) {
        if (formats[i] == format) {
            index = static_cast<int>(i);
            break;
        }
    }
    // An empty list has no item 0, so -1 clears the selection.
    popup.setCurrentIndex(formats.empty() ? -1 : index);
}

ScanDataFormat FormatPopUp::selected(const QComboBox& popup, const std::vector<ScanDataFormat>& formats) {
    const int i = popup.currentIndex();
    // Rejects -1 (nothing selected) and an index past the end of a shorter list.
    if (i >= 0 && static_cast<size_t>(i) < formats.size()) return formats[static_cast<size_t>(i)];
    return formats.empty() ? ScanDataFormat::off : formats.front();
}

const std::vector<ScanDataFormat>& FormatPopUp::uhfFormats() {
    static const std::vector<ScanDataFormat> formats{ScanDataFormat::off,   ScanDataFormat::hex,
                                                     ScanDataFormat::hexLowercase, ScanDataFormat::ascii,
                                                     ScanDataFormat::dec,   ScanDataFormat::decBytewise};
    return formats;
}

}  // namespace tovo
