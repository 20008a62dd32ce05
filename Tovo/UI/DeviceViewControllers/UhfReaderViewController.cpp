/*
 * Gives the panes of UHF readers their common controls and the steps that load, store and compare
 * the values behind them. The constructor builds the controls and setupControls fills the pop-ups;
 * derived panes then use showPosts and showPower to load, writePosts and clampedPower to store,
 * and postsDiffer to compare. The pop-ups must be filled before the post steps run, since a format
 * is found by its place in a list. User choices and showPosts both run the post handlers, so the
 * length fields follow the formats either way.
 */
#include "Tovo/UI/DeviceViewControllers/UhfReaderViewController.hpp"

#include "Tovo/Sources/Internal/DeviceProtocols/ReadingTidAndUserdataProtocol.hpp"
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"
#include "Tovo/UI/DeviceViewControllers/ReaderPaneControls.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

namespace tovo {

// The power limits are kept as 64-bit values for clampedPower but narrowed to int for the slider,
// so a derived pane must pass limits that fit an int.
UhfReaderViewController::UhfReaderViewController(int64_t minimumPower, int64_t maximumPower, QWidget* parent)
    : DeviceOptionsViewController(parent), minimumPower_(minimumPower), maximumPower_(maximumPower) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(12, 4, 12, 4);
    grid_->setVerticalSpacing(2);
    epcPostButton_ = new QComboBox(this);
    tidPostButton_ = new QComboBox(this);
    userdataPostButton_ = new QComboBox(this);
    tidLengthField_ = ReaderPaneControls::makeLengthField(this);
    userdataLengthField_ = ReaderPaneControls::makeLengthField(this);
    constantReadButton_ = new QCheckBox(tr("Constant read mode"), this);
    powerSlider_ =
        ReaderPaneControls::makeSlider(this, static_cast<int>(minimumPower), static_cast<int>(maximumPower));
    powerLabel_ = new QLabel(this);
    grid_->addWidget(new QLabel(tr("EPC:"), this), 0, 0);
    grid_->addWidget(epcPostButton_, 0, 1);
    grid_->addWidget(new QLabel(tr("TID:"), this), 1, 0);
    grid_->addWidget(tidPostButton_, 1, 1);
    grid_->addWidget(new QLabel(tr("length:"), this), 1, 2);
    grid_->addWidget(tidLengthField_, 1, 3);
    grid_->addWidget(new QLabel(tr("Userdata:"), this), 2, 0);
    grid_->addWidget(userdataPostButton_, 2, 1);
    grid_->addWidget(new QLabel(tr("length:"), this), 2, 2);
    grid_->addWidget(userdataLengthField_, 2, 3);
    // The element type is spelled out because combo boxes and a slider are different pointer
    // types, from which no common list type can be deduced.
    for (QWidget* control :
         std::initializer_list<QWidget*>{epcPostButton_, tidPostButton_, userdataPostButton_, powerSlider_}) {
        markHasAction(control);
    }
    // activated reports the user's picks only, while the slider's valueChanged also fires when
    // code moves it. That is why showPosts calls the post handlers by hand.
    connect(epcPostButton_, &QComboBox::activated, this, &UhfReaderViewController::epcPostChanged);
    connect(tidPostButton_, &QComboBox::activated, this, &UhfReaderViewController::tidPostChanged);
    connect(userdataPostButton_, &QComboBox::activated, this, &UhfReaderViewController::userdataPostChanged);
    connect(powerSlider_, &QSlider::valueChanged, this, &UhfReaderViewController::powerSliderChanged);
}

const std::vector<ScanDataFormat>& UhfReaderViewController::epcFormats() {
    return FormatPopUp::uhfFormats();
}

const std::vector<ScanDataFormat>& UhfReaderViewController::userdataFormats() {
    return FormatPopUp::uhfFormats();
}

void UhfReaderViewController::setupControls() {
    // Each pop-up must be filled from the same list that showPosts, writePosts and postsDiffer
    // pass for it; with another list, entry 1 could stand for a different format.
    FormatPopUp::fill(*epcPostButton_, epcFormats());
    FormatPopUp::fill(*tidPostButton_, epcFormats());
    FormatPopUp::fill(*userdataPostButton_, userdataFormats());
}

int UhfReaderViewController::tidLength() const {
    return tidLengthField_->value();
}

int UhfReaderViewController::userdataLength() const {
    return userdataLengthField_->value();
}

void UhfReaderViewController::showPosts(const ReadingTidAndUserdataProtocol& reader) {
    FormatPopUp::show(*epcPostButton_, epcFormats(), reader.epcOutputFormat);
    epcPostChanged();
    FormatPopUp::show(*tidPostButton_, epcFormats(), reader.tidOutputFormat);
    // Set before the TID handler runs. The spin box limits the number to its own range, so a
    // stored length outside it is shown as the nearest limit.
    tidLengthField_->setValue(static_cast<int>(reader.tidLength));
    tidPostChanged();
    FormatPopUp::show(*userdataPostButton_, userdataFormats(), reader.userdataOutputFormat);
    userdataLengthField_->setValue(static_cast<int>(reader.userdataLength));
    userdataPostChanged();
}

// Lengths are stored even while their field is disabled, so turning a post off does not lose the
// number.
void UhfReaderViewController::writePosts(ReadingTidAndUserdataProtocol& reader) const {
    reader.epcOutputFormat = FormatPopUp::selected(*epcPostButton_, epcFormats());
    reader.tidOutputFormat = FormatPopUp::selected(*tidPostButton_, epcFormats());
    reader.tidLength = tidLength();
    reader.userdataOutputFormat = FormatPopUp::selected(*userdataPostButton_, userdataFormats());
    reader.userdataLength = userdataLength();
}

// Has to list the same five options as writePosts, otherwise a changed control could be taken for
// an unchanged device.
bool UhfReaderViewController::postsDiffer(const ReadingTidAndUserdataProtocol& reader) const {
    return reader.epcOutputFormat != FormatPopUp::selected(*epcPostButton_, epcFormats()) ||
           reader.tidOutputFormat != FormatPopUp::selected(*tidPostButton_, epcFormats()) ||
           reader.tidLength != tidLength() ||
           reader.userdataOutputFormat != FormatPopUp::selected(*userdataPostButton_, userdataFormats()) ||
           reader.userdataLength != userdataLength();
}

void UhfReaderViewController::showPower(int64_t power) {
    ReaderPaneControls::showPower(*powerSlider_, *powerLabel_, power);
}

int64_t UhfReaderViewController::clampedPower() const {
    // These are the limits the slider was built with, in the device's own 64-bit type.
    return ReaderPaneControls::power(*powerSlider_, minimumPower_, maximumPower_);
}

void UhfReaderViewController::epcPostChanged() {
    // EPC has no length field, so the callback disables the fields of the two other posts.
    checkPostOptions({epcPostButton_, tidPostButton_, userdataPostButton_}, {"EPC", "TID", "Userdata"}, [this] {
        tidLengthField_->setEnabled(false);
        userdataLengthField_->setEnabled(false);
    });
}

void UhfReaderViewController::tidPostChanged() {
    // Index 0 is taken as off, so 0 or -1 (nothing selected) disables the length and, for example,
    // 1 enables it.
    tidLengthField_->setEnabled(tidPostButton_->currentIndex() > 0);
    checkPostOptions({tidPostButton_, epcPostButton_, userdataPostButton_}, {"TID", "EPC", "Userdata"},
                     [this] { userdataLengthField_->setEnabled(false); });
}

void UhfReaderViewController::userdataPostChanged() {
    const auto format = FormatPopUp::selected(*userdataPostButton_, userdataFormats());
    // The post's own length is settled first, by format so that ndef counts like off; the callback
    // below touches only the TID length.
    userdataLengthField_->setEnabled(format != ScanDataFormat::off && format != ScanDataFormat::ndef);
    checkPostOptions({userdataPostButton_, epcPostButton_, tidPostButton_}, {"Userdata", "EPC", "TID"},
                     [this] { tidLengthField_->setEnabled(false); });
}

// Also runs when code moves the slider, because valueChanged does not tell a drag from setValue.
void UhfReaderViewController::powerSliderChanged() {
    ReaderPaneControls::powerSliderChanged(*powerSlider_, *powerLabel_);
    updateHostButtons();
}

}  // namespace tovo
