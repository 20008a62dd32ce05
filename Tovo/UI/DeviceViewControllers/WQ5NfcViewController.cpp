/*
 * Runs the options pane of an NFC reader: posts, beep, constant reading, auto-off, RFID standard,
 * power and two times. setupControls fills the pop-ups and must run before updateControls, which
 * loads the device by list index; updateDevice stores the controls and isDeviceOptionChanged
 * compares them with the device. Entry handlers keep the length field, the time labels and the
 * host's buttons in step with the choices. NDEF direct mode cuts across all this: while it is on,
 * both posts are held at their first entry and the posting check is skipped, and turning it on
 * also sets the standard and both times.
 */
#include "Tovo/UI/DeviceViewControllers/WQ5NfcViewController.hpp"

#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"
#include "Tovo/UI/DeviceViewControllers/ReaderPaneControls.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>

namespace tovo {

namespace wq5_nfc_view_controller_detail {
namespace {

// What NDEF direct mode puts on the times: 0.6 ms.
constexpr int ndefDirectTimeSlider = 6;

}  // namespace
}  // namespace wq5_nfc_view_controller_detail

WQ5NfcViewController::WQ5NfcViewController(QWidget* parent) : DeviceOptionsViewController(parent) {
    using Controls = ReaderPaneControls;
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 4, 12, 4);
    grid->setVerticalSpacing(2);
    ndefDirectDataButton_ = new QCheckBox(tr("NDEF direct data"), this);
    csnPostButton_ = new QComboBox(this);
    userdataPostButton_ = new QComboBox(this);
    userdataLengthField_ = Controls::makeLengthField(this);
    beepOnScanButton_ = new QCheckBox(tr("Beep on scan"), this);
    constantReadButton_ = new QCheckBox(tr("Constant read mode"), this);
    autoOffPicker_ = Controls::makeAutoOffPicker(this);
    isoButton_ = new QComboBox(this);
    scanningSlider_ = Controls::makeTimeSlider(this);
    scanningLabel_ = new QLabel(this);
    intervalSlider_ = Controls::makeTimeSlider(this);
    intervalLabel_ = new QLabel(this);

    // A button group only tracks the checked state and is no widget, so the two buttons need this
    // container to share one grid cell.
    auto* segments = new QWidget(this);
    auto* segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    segmentsLayout->setSpacing(0);
    powerSegmentedControl_ = new QButtonGroup(this);
    powerSegmentedControl_->setExclusive(true);
    // Ids follow the order of the titles, so Full is 0 and Reduced is 1. updateControls and
    // updateDevice rely on these numbers.
    int id = 0;
    for (const char* title : {"Full", "Reduced"}) {
        auto* segment = new QPushButton(tr(title), segments);
        // Push buttons are not checkable by default, and the group can track a selection only
        // among checkable ones.
        segment->setCheckable(true);
        powerSegmentedControl_->addButton(segment, id++);
        segmentsLayout->addWidget(segment);
    }
    // Even an exclusive group starts with nothing checked. checkedId would then be -1, which
    // updateDevice would store as reduced power.
    powerSegmentedControl_->button(0)->setChecked(true);

    grid->addWidget(ndefDirectDataButton_, 0, 0, 1, 4);
    grid->addWidget(new QLabel(tr("CSN:"), this), 1, 0);
    grid->addWidget(csnPostButton_, 1, 1);
    grid->addWidget(new QLabel(tr("Userdata:"), this), 2, 0);
    grid->addWidget(userdataPostButton_, 2, 1);
    grid->addWidget(new QLabel(tr("length:"), this), 2, 2);
    grid->addWidget(userdataLengthField_, 2, 3);
    grid->addWidget(beepOnScanButton_, 3, 0, 1, 2);
    grid->addWidget(constantReadButton_, 3, 2, 1, 2);
    grid->addWidget(new QLabel(tr("Auto-off:"), this), 4, 0);
    grid->addWidget(autoOffPicker_, 4, 1);
    grid->addWidget(new QLabel(tr("Standard:"), this), 5, 0);
    grid->addWidget(isoButton_, 5, 1);
    grid->addWidget(new QLabel(tr("Power:"), this), 5, 2);
    grid->addWidget(segments, 5, 3);
    grid->addWidget(new QLabel(tr("Scanning:"), this), 6, 0);
    grid->addWidget(scanningSlider_, 6, 1, 1, 2);
    grid->addWidget(scanningLabel_, 6, 3);
    grid->addWidget(new QLabel(tr("Interval:"), this), 7, 0);
    grid->addWidget(intervalSlider_, 7, 1, 1, 2);
    grid->addWidget(intervalLabel_, 7, 3);

    for (QWidget* control : std::initializer_list<QWidget*>{ndefDirectDataButton_, csnPostButton_, userdataPostButton_,
                                                            scanningSlider_, intervalSlider_}) {
        markHasAction(control);
    }
    // clicked and activated come from the user only, so updateControls calls these three handlers
    // itself. The sliders' valueChanged also fires when code moves them.
    connect(ndefDirectDataButton_, &QCheckBox::clicked, this, &WQ5NfcViewController::ndefDirectDataChanged);
    connect(csnPostButton_, &QComboBox::activated, this, &WQ5NfcViewController::csnPostChanged);
    connect(userdataPostButton_, &QComboBox::activated, this, &WQ5NfcViewController::userdataPostChanged);
    connect(scanningSlider_, &QSlider::valueChanged, this, &WQ5NfcViewController::scanningSliderChanged);
    connect(intervalSlider_, &QSlider::valueChanged, this, &WQ5NfcViewController::intervalSliderChanged);
}

const std::vector<ScanDataFormat>& WQ5NfcViewController::csnFormats() {
    return FormatPopUp::uhfFormats();
}

const std::vector<ScanDataFormat>& WQ5NfcViewController::userdataFormats() {
    return ReaderPaneControls::ndefUserdataFormats();
}

// The place in this list is also the index in the standard pop-up: index 1, for instance, is
// iso14443a. A new standard is added here and then appears in the pop-up, the loading and the
// comparison alike. The list is static, so the returned reference stays valid.
const std::vector<int64_t>& WQ5NfcViewController::isoStandards() {
    using Standard = PexorNfcWQ5Device::RfidStandard;
    static const std::vector<int64_t> standards{
        static_cast<int64_t>(Standard::iso15693), static_cast<int64_t>(Standard::iso14443a),
        static_cast<int64_t>(Standard::iso15693AndIso14443a), static_cast<int64_t>(Standard::iso14443b)};
    return standards;
}

// Null when there is no device or when it is of another type; each caller tests for that.
std::shared_ptr<PexorNfcWQ5Device> WQ5NfcViewController::reader() const {
    return std::dynamic_pointer_cast<PexorNfcWQ5Device>(device());
}

int WQ5NfcViewController::userdataLength() const {
    return userdataLengthField_->value();
}

// Only ids 0 and 1 have a button; other ids give null.
QPushButton* WQ5NfcViewController::powerSegment(int segment) const {
    return qobject_cast<QPushButton*>(powerSegmentedControl_->button(segment));
}

int WQ5NfcViewController::selectedPowerSegment() const {
    return powerSegmentedControl_->checkedId();
}

std::optional<int64_t> WQ5NfcViewController::selectedStandard() const {
    const int index = isoButton_->currentIndex();
    // The index is -1 when nothing is selected. That, like an index past the list, gives an empty
    // result instead of a read outside it.
    if (index < 0 || static_cast<size_t>(index) >= isoStandards().size()) {
        return std::nullopt;
    }
    return isoStandards()[static_cast<size_t>(index)];
}

void WQ5NfcViewController::setupControls() {
    FormatPopUp::fill(*csnPostButton_, csnFormats());
    FormatPopUp::fill(*userdataPostButton_, userdataFormats());
    // Without this a second setup would append the standards again, and indexes from 4 up would
    // have no match in isoStandards.
    isoButton_->clear();
    using Reader = PexorNfcWQ5Device;
    for (auto raw : isoStandards()) {
        // The lookup result is dereferenced directly, so each value in isoStandards has to be one
        // that rfidStandardWithRawValue knows.
        const auto title = Reader::rfidStandardDescription(*Reader::rfidStandardWithRawValue(raw));
        isoButton_->addItem(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    }
}

void WQ5NfcViewController::updateControls() {
    auto shown = reader();
    if (!shown) {
        return;
    }
    using Controls = ReaderPaneControls;
    // Named so that it lives until the function returns, across the handler calls below as well as
    // the plain setters.
    Controls::Loading loading(*this);
    FormatPopUp::show(*csnPostButton_, csnFormats(), shown->epcOutputFormat);
    csnPostChanged();
    FormatPopUp::show(*userdataPostButton_, userdataFormats(), shown->userdataOutputFormat);
    userdataLengthField_->setValue(static_cast<int>(shown->userdataLength));
    userdataPostChanged();
    beepOnScanButton_->setChecked(shown->beepOnScan);
    constantReadButton_->setChecked(shown->constantReadMode);
    Controls::showAutoOff(*autoOffPicker_, shown->autoOff());
    // Searches for the index of the device's standard. With iso14443a the loop stops at i = 1; a
    // standard that is not in the list leaves 0, so the first entry is shown.
    int standard = 0;
    for (size_t i = 0; i < isoStandards().size(); ++i) {
        if (isoStandards()[i] == static_cast<int64_t>(shown->rfidStandard)) {
            standard = static_cast<int>(i);
            break;
        }
    }
    isoButton_->setCurrentIndex(standard);
    // Checking one segment unchecks the other, because the group is exclusive.
    powerSegmentedControl_->button(shown->fullOutputPower ? 0 : 1)->setChecked(true);
    Controls::showTime(*scanningSlider_, *scanningLabel_, shown->scanningTime());
    Controls::showTime(*intervalSlider_, *intervalLabel_, shown->intervalTime());
    // Comes last because the handler, in direct mode, replaces the formats, the standard and the
    // times loaded above. If the device holds other values for these, isDeviceOptionChanged
    // reports a difference right after loading.
    ndefDirectDataButton_->setChecked(shown->ndefDirectMode);
    ndefDirectDataChanged();
}

void WQ5NfcViewController::updateDevice() {
    auto shown = reader();
    if (!shown) {
        return;
    }
    using Controls = ReaderPaneControls;
    // In direct mode both pop-ups are disabled at index 0, so storing replaces the device's
    // earlier formats with the first entry of each list.
    shown->epcOutputFormat = FormatPopUp::selected(*csnPostButton_, csnFormats());
    shown->userdataOutputFormat = FormatPopUp::selected(*userdataPostButton_, userdataFormats());
    shown->userdataLength = userdataLength();
    shown->beepOnScan = beepOnScanButton_->isChecked();
    shown->constantReadMode = constantReadButton_->isChecked();
    shown->setAutoOff(Controls::autoOff(*autoOffPicker_, PexorWQ5DeviceProtocol::minimumAutoOff,
                                        PexorWQ5DeviceProtocol::maximumAutoOff));
    // With no selection, raw value 0 is looked up instead. A value that the lookup does not know
    // leaves the device's standard as it was.
    if (auto standard = PexorNfcWQ5Device::rfidStandardWithRawValue(selectedStandard().value_or(0))) {
        shown->rfidStandard = *standard;
    }
    shown->fullOutputPower = selectedPowerSegment() == 0;
    shown->setScanningTime(Controls::time(*scanningSlider_));
    shown->setIntervalTime(Controls::time(*intervalSlider_));
    shown->ndefDirectMode = ndefDirectDataButton_->isChecked();
}

bool WQ5NfcViewController::isDeviceOptionChanged() const {
    auto shown = reader();
    if (!shown) {
        return false;
    }
    using Controls = ReaderPaneControls;
    // Empty when nothing is selected, and the standard is then left out of the comparison below.
    const auto standard = selectedStandard();
    return shown->epcOutputFormat != FormatPopUp::selected(*csnPostButton_, csnFormats()) ||
           shown->userdataOutputFormat != FormatPopUp::selected(*userdataPostButton_, userdataFormats()) ||
           shown->userdataLength != userdataLength() || shown->beepOnScan != beepOnScanButton_->isChecked() ||
           shown->constantReadMode != constantReadButton_->isChecked() ||
           shown->autoOff() != Controls::autoOff(*autoOffPicker_) ||
           (standard && static_cast<int64_t>(shown->rfidStandard) != *standard) ||
           shown->fullOutputPower != (selectedPowerSegment() == 0) ||
           shown->scanningTime() != Controls::time(*scanningSlider_) ||
           shown->intervalTime() != Controls::time(*intervalSlider_) ||
           shown->ndefDirectMode != ndefDirectDataButton_->isChecked();
}

void WQ5NfcViewController::csnPostChanged() {
    // Direct mode has put both pop-ups on their first entry, so there is no choice to check
    // against the other post.
    if (ndefDirectDataButton_->isChecked()) {
        return;
    }
    checkPostOptions({csnPostButton_, userdataPostButton_}, {"CSN", "Userdata"},
                     [this] { userdataLengthField_->setEnabled(false); });
}

void WQ5NfcViewController::userdataPostChanged() {
    const auto format = FormatPopUp::selected(*userdataPostButton_, userdataFormats());
    // Stands before the early return so that the length field follows the format in direct mode
    // too; ndefDirectDataChanged depends on this when it calls the handler.
    userdataLengthField_->setEnabled(format != ScanDataFormat::off && format != ScanDataFormat::ndef);
    if (ndefDirectDataButton_->isChecked()) {
        return;
    }
    // No callback is passed here, unlike in csnPostChanged, because the CSN post has no length
    // field to disable.
    checkPostOptions({userdataPostButton_, csnPostButton_}, {"Userdata", "CSN"});
}

// Turning direct mode on overwrites the choices; turning it off only enables the pop-ups again.
// Formats, standard and times then stay as direct mode left them until the user changes them or
// the device is loaded again.
void WQ5NfcViewController::ndefDirectDataChanged() {
    using wq5_nfc_view_controller_detail::ndefDirectTimeSlider;
    const bool direct = ndefDirectDataButton_->isChecked();
    csnPostButton_->setEnabled(!direct);
    userdataPostButton_->setEnabled(!direct);
    if (direct) {
        csnPostButton_->setCurrentIndex(0);
        userdataPostButton_->setCurrentIndex(0);
        // setCurrentIndex does not emit activated, so the handler is called by hand to disable the
        // length field for the new entry.
        userdataPostChanged();
        using Reader = PexorNfcWQ5Device;
        const auto both = Reader::rfidStandardDescription(Reader::RfidStandard::iso15693AndIso14443a);
        // Found by its text, which must therefore come from the same description function that
        // setupControls used. findText gives -1 when there is no match, and that would clear the
        // selection.
        isoButton_->setCurrentIndex(
            isoButton_->findText(QString::fromUtf8(both.data(), static_cast<qsizetype>(both.size()))));
        scanningSlider_->setValue(ndefDirectTimeSlider);
        // setValue emits valueChanged only if the position really changes. Calling the handler
        // directly brings the label up to date even when the slider already stood at 6.
        scanningSliderChanged();
        intervalSlider_->setValue(ndefDirectTimeSlider);
        intervalSliderChanged();
    }
    // Needed in both directions, since ticking or clearing the box is itself a change to an
    // option.
    updateHostButtons();
}

// Can run twice for one change, once through valueChanged and once from ndefDirectDataChanged, so
// it must give the same result when repeated.
void WQ5NfcViewController::scanningSliderChanged() {
    ReaderPaneControls::timeSliderChanged(*scanningSlider_, *scanningLabel_);
    updateHostButtons();
}

void WQ5NfcViewController::intervalSliderChanged() {
    ReaderPaneControls::timeSliderChanged(*intervalSlider_, *intervalLabel_);
    updateHostButtons();
}

}  // namespace tovo
