/*
 * Builds and runs the rows for the EPC, TID and user data posts inside a pane it only refers to.
 * setup() must come first, because show(), write() and differs() translate between pop-up entries
 * and formats through the same lists that it fills in. show() loads a reader's options, write()
 * stores them and differs() compares them. A user's choice and show() both go through the three
 * post handlers, which set the length fields' enabled state and hand the pop-ups to the pane's
 * checkPostOptions.
 */
#include "Tovo/UI/DeviceViewControllers/UhfPostControls.hpp"

#include "Tovo/Sources/Internal/DeviceProtocols/ReadingTidAndUserdataProtocol.hpp"
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"
#include "Tovo/UI/DeviceViewControllers/ReaderPaneControls.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

namespace tovo {

UhfPostControls::UhfPostControls(DeviceOptionsViewController& pane, QGridLayout& layout, int row) : pane_(pane) {
    epcPostButton_ = new QComboBox(&pane);
    tidPostButton_ = new QComboBox(&pane);
    userdataPostButton_ = new QComboBox(&pane);
    tidLengthField_ = ReaderPaneControls::makeLengthField(&pane);
    userdataLengthField_ = ReaderPaneControls::makeLengthField(&pane);
    layout.addWidget(new QLabel(QObject::tr("EPC:"), &pane), row, 0);
    layout.addWidget(epcPostButton_, row, 1);
    layout.addWidget(new QLabel(QObject::tr("TID:"), &pane), row + 1, 0);
    layout.addWidget(tidPostButton_, row + 1, 1);
    layout.addWidget(new QLabel(QObject::tr("length:"), &pane), row + 1, 2);
    layout.addWidget(tidLengthField_, row + 1, 3);
    layout.addWidget(new QLabel(QObject::tr("Userdata:"), &pane), row + 2, 0);
    layout.addWidget(userdataPostButton_, row + 2, 1);
    layout.addWidget(new QLabel(QObject::tr("length:"), &pane), row + 2, 2);
    layout.addWidget(userdataLengthField_, row + 2, 3);
    for (auto* popup : {epcPostButton_, tidPostButton_, userdataPostButton_}) {
        DeviceOptionsViewController::markHasAction(popup);
    }
    // activated is emitted when the user picks an item, not by setCurrentIndex, so show() calls
    // the handlers itself. The lambdas hold this object's address and are tied to the pane's
    // lifetime, so the object must stay in place for as long as the pop-ups can emit.
    QObject::connect(epcPostButton_, &QComboBox::activated, &pane, [this] { epcPostChanged(); });
    QObject::connect(tidPostButton_, &QComboBox::activated, &pane, [this] { tidPostChanged(); });
    QObject::connect(userdataPostButton_, &QComboBox::activated, &pane, [this] { userdataPostChanged(); });
}

const std::vector<ScanDataFormat>& UhfPostControls::epcFormats() {
    return FormatPopUp::uhfFormats();
}

const std::vector<ScanDataFormat>& UhfPostControls::userdataFormats() {
    return FormatPopUp::uhfFormats();
}

void UhfPostControls::setup() {
    FormatPopUp::fill(*epcPostButton_, epcFormats());
    // Whoever reads the TID pop-up must pass this same list, since an entry stands for a format
    // only by its place in the list.
    FormatPopUp::fill(*tidPostButton_, epcFormats());
    FormatPopUp::fill(*userdataPostButton_, userdataFormats());
}

void UhfPostControls::show(const ReadingTidAndUserdataProtocol& reader) {
    FormatPopUp::show(*epcPostButton_, epcFormats(), reader.epcOutputFormat);
    epcPostChanged();
    FormatPopUp::show(*tidPostButton_, epcFormats(), reader.tidOutputFormat);
    // A spin box keeps its value within its range, so a stored length outside it shows as the
    // nearest limit, and differs() then reports a change.
    setTidLength(static_cast<int>(reader.tidLength));
    tidPostChanged();
    FormatPopUp::show(*userdataPostButton_, userdataFormats(), reader.userdataOutputFormat);
    setUserdataLength(static_cast<int>(reader.userdataLength));
    // This handler is the first to run with all three pop-ups loaded; the two before it still see
    // earlier choices in those not yet set.
    userdataPostChanged();
}

void UhfPostControls::write(ReadingTidAndUserdataProtocol& reader) const {
    reader.epcOutputFormat = FormatPopUp::selected(*epcPostButton_, epcFormats());
    reader.tidOutputFormat = FormatPopUp::selected(*tidPostButton_, epcFormats());
    reader.tidLength = tidLength();
    reader.userdataOutputFormat = FormatPopUp::selected(*userdataPostButton_, userdataFormats());
    reader.userdataLength = userdataLength();
}

// Must cover the same five options as write(), or an edit could go unnoticed. A length counts even
// while its field is disabled, because write() stores it then too.
bool UhfPostControls::differs(const ReadingTidAndUserdataProtocol& reader) const {
    return reader.epcOutputFormat != FormatPopUp::selected(*epcPostButton_, epcFormats()) ||
           reader.tidOutputFormat != FormatPopUp::selected(*tidPostButton_, epcFormats()) ||
           reader.tidLength != tidLength() ||
           reader.userdataOutputFormat != FormatPopUp::selected(*userdataPostButton_, userdataFormats()) ||
           reader.userdataLength != userdataLength();
}

void UhfPostControls::epcPostChanged() {
    // The changed pop-up goes first and the names follow the order of the pop-ups. EPC has no
    // length of its own, so the callback disables the two lengths that belong to the others.
    pane_.checkPostOptions({epcPostButton_, tidPostButton_, userdataPostButton_}, {"EPC", "TID", "Userdata"}, [this] {
        tidLengthField_->setEnabled(false);
        userdataLengthField_->setEnabled(false);
    });
}

void UhfPostControls::tidPostChanged() {
    // Index 0 is taken as off: 0, or -1 for no selection, disables the length, while 1 and above
    // enable it.
    tidLengthField_->setEnabled(tidPostButton_->currentIndex() > 0);
    pane_.checkPostOptions({tidPostButton_, epcPostButton_, userdataPostButton_}, {"TID", "EPC", "Userdata"},
                           [this] { userdataLengthField_->setEnabled(false); });
}

void UhfPostControls::userdataPostChanged() {
    const auto format = FormatPopUp::selected(*userdataPostButton_, userdataFormats());
    // Tested by format and not by index, so that ndef disables the length just as off does.
    userdataLengthField_->setEnabled(format != ScanDataFormat::off && format != ScanDataFormat::ndef);
    pane_.checkPostOptions({userdataPostButton_, epcPostButton_, tidPostButton_}, {"Userdata", "EPC", "TID"},
                           [this] { tidLengthField_->setEnabled(false); });
}

int UhfPostControls::tidLength() const {
    return tidLengthField_->value();
}

void UhfPostControls::setTidLength(int length) {
    tidLengthField_->setValue(length);
}

int UhfPostControls::userdataLength() const {
    return userdataLengthField_->value();
}

void UhfPostControls::setUserdataLength(int length) {
    userdataLengthField_->setValue(length);
}

}  // namespace tovo
