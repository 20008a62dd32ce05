/*
 * Edits two options of the device shown, its text encoding and its constant read mode.
 * setupControls fills the pop-up from encodings(), updateControls loads the device's values, and
 * updateDevice and isDeviceOptionChanged write or compare them. The pop-up stores no data with its
 * items: an item's index is its position in encodings(), so both must keep the same order.
 * setupControls has to run before updateControls, which can only select items that exist.
 */
#include "Tovo/UI/DeviceViewControllers/PexorGQ3ViewController.hpp"

#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Util/TextEncoding.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>

#include <algorithm>

namespace tovo {

PexorGQ3ViewController::PexorGQ3ViewController(QWidget* parent) : DeviceOptionsViewController(parent) {
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setVerticalSpacing(4);
    encodingPopup_ = new QComboBox(this);
    constantReadMode_ = new QCheckBox(tr("Constant read mode"), this);
    layout->addRow(tr("Text encoding:"), encodingPopup_);
    layout->addRow(QString(), constantReadMode_);
}

const std::vector<TextEncoding>& PexorGQ3ViewController::encodings() {
    static const std::vector<TextEncoding> list{
        TextEncoding(TextEncoding::ascii),          TextEncoding(TextEncoding::utf8),
        TextEncoding(TextEncoding::isoLatin1),      TextEncoding(TextEncoding::isoLatin2),
        TextEncoding(TextEncoding::windowsCP1251),  TextEncoding(TextEncoding::windowsCP1252),
        TextEncoding(TextEncoding::windowsCP1253),  TextEncoding(TextEncoding::windowsCP1254),
        TextEncoding(TextEncoding::windowsCP1250),  TextEncoding(TextEncoding::utf16),
        TextEncoding(TextEncoding::utf16BigEndian), TextEncoding(TextEncoding::utf16LittleEndian),
        TextEncoding(TextEncoding::utf32),          TextEncoding(TextEncoding::utf32BigEndian),
        TextEncoding(TextEncoding::utf32LittleEndian)};
    return list;
}

// Null when there is no device or it is of another class; each caller then leaves the controls and
// the device as they are.
std::shared_ptr<PexorGQ3Device> PexorGQ3ViewController::scanner() const {
    return std::dynamic_pointer_cast<PexorGQ3Device>(device());
}

void PexorGQ3ViewController::setupControls() {
    // Clearing first keeps a repeated call from listing the encodings twice. It also drops the
    // selection, and Qt selects the first item added to an empty pop-up, so updateControls has to
    // follow to show the stored encoding.
    encodingPopup_->clear();
    for (const auto& encoding : encodings()) {
        encodingPopup_->addItem(QString::fromStdString(encoding.displayName()));
    }
}

void PexorGQ3ViewController::updateControls() {
    auto shown = scanner();
    if (!shown) {
        return;
    }
    constantReadMode_->setChecked(shown->constantReadMode);
    const auto& list = encodings();
    const auto found = std::find(list.begin(), list.end(), shown->dataEncoding);
    // The position in the list is the item's index: UTF-8 is second, so it selects item 1. An
    // encoding that is not offered selects item 0.
    encodingPopup_->setCurrentIndex(found == list.end() ? 0 : static_cast<int>(found - list.begin()));
}

void PexorGQ3ViewController::updateDevice() {
    auto shown = scanner();
    if (!shown) {
        return;
    }
    shown->constantReadMode = constantReadMode_->isChecked();
    // The index is -1 while the pop-up is empty; the device then keeps its encoding.
    if (const int i = encodingPopup_->currentIndex(); i >= 0 && static_cast<size_t>(i) < encodings().size()) {
        shown->dataEncoding = encodings()[static_cast<size_t>(i)];
    }
}

bool PexorGQ3ViewController::isDeviceOptionChanged() const {
    auto shown = scanner();
    if (!shown) {
        return false;
    }
    if (constantReadMode_->isChecked() != shown->constantReadMode) {
        return true;
    }
    const int i = encodingPopup_->currentIndex();
    return i >= 0 && static_cast<size_t>(i) < encodings().size() &&
           encodings()[static_cast<size_t>(i)] != shown->dataEncoding;
}

}  // namespace tovo
