/*
 * Lays out the options of a KN2 reader and moves them between the device object and the controls.
 * setupControls() fills the pop-ups and makes the three sheets, updateControls() copies device to
 * controls, updateDevice() copies back, and isDeviceOptionChanged() compares the two sides without
 * writing. A new option therefore needs a line in each of the last three. The sheets for
 * credential types, PACS profiles and facility code keep their edits to themselves until
 * updateDevice() collects them. Pop-up items are matched to values by position in the format
 * lists, so filling and reading must use the same list.
 */
#include "Tovo/UI/DeviceViewControllers/KN2ViewController.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"
#include "Tovo/UI/DeviceViewControllers/StoredValueSpinBox.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2CredentialTypesViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2EditFacViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2PacsProfileViewController.hpp"
#include "Tovo/UI/TovoStoryboard.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace tovo {

namespace kn2_view_controller_detail {
namespace {

// The technologies with a PACS-or-CSN choice, in the order of their controls.
constexpr std::array<TagType, 4> preferedTypes{TagType::hidIClass, TagType::hidProx, TagType::ioProx, TagType::awid};

// The view's size is passed along because a string_view need not end in a null character.
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// Marks the pane as loading and then puts back the state it found, so that
// a host's own guard stays in place.
class LoadingScope {
public:
    // was_ is read in the initializer list, before the body sets the flag; the other way round the
    // destructor would restore true every time.
    explicit LoadingScope(DeviceOptionsViewController& pane) : pane_(pane), was_(pane.isLoading()) {
        pane_.setLoading(true);
    }
    ~LoadingScope() { pane_.setLoading(was_); }
    // A copy would put the old state back a second time, possibly while the first scope is still
    // active.
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    DeviceOptionsViewController& pane_;
    bool was_;
};

}  // namespace
}  // namespace kn2_view_controller_detail

// 1 stands for PACS and 0 for CSN; a control without buttons reads as CSN.
int KN2ViewController::SegmentedControl::selectedSegment() const {
    return pacs && pacs->isChecked() ? 1 : 0;
}

// Checking one button is enough, since the exclusive group of the pair releases the other. Any
// segment but 1 selects CSN.
void KN2ViewController::SegmentedControl::setSelectedSegment(int segment) const {
    (segment == 1 ? pacs : csn)->setChecked(true);
}

// Builds the widgets and connects them, but leaves the pop-ups empty and makes no sheets; both
// wait for setupControls(). Until then the selection of a byte order pop-up is -1 and the sheet
// buttons do nothing.
KN2ViewController::KN2ViewController(QWidget* parent) : DeviceOptionsViewController(parent) {
    namespace detail = kn2_view_controller_detail;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(4);

    auto* posting = new QGridLayout;
    csnPostButton_ = new QComboBox(this);
    userdataPostButton_ = new QComboBox(this);
    csnBitCountField_ = new QLineEdit(this);
    csnBitCountField_->setMaximumWidth(60);
    userdataLength_ = new StoredValueSpinBox(this);
    userdataLength_->setRange(0, 65535);
    posting->addWidget(new QLabel(tr("Post CSN:"), this), 0, 0);
    posting->addWidget(csnPostButton_, 0, 1);
    posting->addWidget(new QLabel(tr("CSN bit count:"), this), 0, 2);
    posting->addWidget(csnBitCountField_, 0, 3);
    posting->addWidget(new QLabel(tr("Post user data:"), this), 1, 0);
    posting->addWidget(userdataPostButton_, 1, 1);
    posting->addWidget(new QLabel(tr("Length:"), this), 1, 2);
    posting->addWidget(userdataLength_, 1, 3);
    posting->setColumnStretch(1, 1);
    layout->addLayout(posting);

    auto* switches = new QHBoxLayout;
    pacFormatButton_ = new QCheckBox(tr("NexWatch"), this);
    beepOnScanButton_ = new QCheckBox(tr("Beep on scan"), this);
    switches->addWidget(pacFormatButton_);
    switches->addWidget(beepOnScanButton_);
    switches->addStretch(1);
    layout->addLayout(switches);

    auto* technologies = new QGroupBox(tr("125 kHz and iCLASS credentials"), this);
    auto* grid = new QGridLayout(technologies);
    grid->setVerticalSpacing(2);
    grid->addWidget(new QLabel(tr("Post"), technologies), 0, 1);
    grid->addWidget(new QLabel(tr("Byte order"), technologies), 0, 2);
    // Addresses of the members, in the order of preferedTypes, so that the loop can create each
    // pop-up and store it in its own member. The null entry belongs to awid, which gets no byte
    // order.
    const std::array<QComboBox**, 4> byteOrders{&iClassByteOrderButton_, &hidProxByteOrderButton_,
                                                &ioProxByteOrderButton_, nullptr};
    for (size_t i = 0; i < detail::preferedTypes.size(); ++i) {
        // Row 0 holds the headings, so the four technologies take rows 1 to 4 and "Others" follows
        // in row 5.
        const int row = static_cast<int>(i) + 1;
        grid->addWidget(new QLabel(detail::text(description(detail::preferedTypes[i])), technologies), row, 0);
        auto* segments = new QWidget(technologies);
        auto* segmentsLayout = new QHBoxLayout(segments);
        segmentsLayout->setContentsMargins(0, 0, 0, 0);
        segmentsLayout->setSpacing(0);
        SegmentedControl control{new QPushButton(tr("CSN"), segments), new QPushButton(tr("PACS"), segments)};
        // A button group is exclusive by default, and one group per row keeps the choices of the
        // technologies independent of each other.
        auto* group = new QButtonGroup(segments);
        for (auto* button : {control.csn, control.pacs}) {
            button->setCheckable(true);
            group->addButton(button);
            segmentsLayout->addWidget(button);
        }
        // An exclusive group starts with nothing checked, so one button has to be set by hand.
        control.csn->setChecked(true);
        grid->addWidget(segments, row, 1);
        // The position in this vector equals the position in preferedTypes; the loops that read
        // and write the device index both with the same number.
        preferedFormatControls_.push_back(control);
        if (byteOrders[i]) {
            *byteOrders[i] = new QComboBox(technologies);
            grid->addWidget(*byteOrders[i], row, 2);
        }
    }
    othersByteOrderButton_ = new QComboBox(technologies);
    // The fixed row 5 fits four technologies; a longer preferedTypes would run into it.
    grid->addWidget(new QLabel(tr("Others"), technologies), 5, 0);
    grid->addWidget(othersByteOrderButton_, 5, 2);
    grid->setColumnStretch(2, 1);
    layout->addWidget(technologies);

    auto* sheets = new QHBoxLayout;
    credentialTypesButton_ = new QPushButton(tr("Credential Types..."), this);
    pacsProfilesButton_ = new QPushButton(tr("PACS Profiles..."), this);
    facilityCodeButton_ = new QPushButton(tr("Facility Code..."), this);
    for (auto* button : {credentialTypesButton_, pacsProfilesButton_, facilityCodeButton_}) {
        markHasAction(button);
        sheets->addWidget(button);
    }
    sheets->addStretch(1);
    layout->addLayout(sheets);

    markHasAction(csnPostButton_);
    markHasAction(userdataPostButton_);
    // activated is sent for a choice of the user, not for setCurrentIndex(). Showing a device
    // therefore doesn't come through here, and updateControls() has to call userdataPostChanged()
    // itself.
    connect(csnPostButton_, &QComboBox::activated, this, &KN2ViewController::csnPostChanged);
    connect(userdataPostButton_, &QComboBox::activated, this, &KN2ViewController::userdataPostChanged);
    connect(credentialTypesButton_, &QPushButton::clicked, this, &KN2ViewController::showCredentialTypes);
    connect(pacsProfilesButton_, &QPushButton::clicked, this, &KN2ViewController::showPacsProfiles);
    connect(facilityCodeButton_, &QPushButton::clicked, this, &KN2ViewController::showFacilityCode);
}

int KN2ViewController::viewHeight() const {
    return layout()->sizeHint().height();
}

const std::vector<ScanDataFormat>& KN2ViewController::csnFormats() {
    return FormatPopUp::uhfFormats();
}

// The order is the order of the pop-up's items. Inserting a format in the middle is fine as long
// as filling, showing and reading all go through this list.
const std::vector<ScanDataFormat>& KN2ViewController::userdataFormats() {
    static const std::vector<ScanDataFormat> formats{ScanDataFormat::off,   ScanDataFormat::ndef,
                                                     ScanDataFormat::hex,   ScanDataFormat::hexLowercase,
                                                     ScanDataFormat::ascii, ScanDataFormat::dec,
                                                     ScanDataFormat::decBytewise};
    return formats;
}

// Item 0 is pexorNfcFormat and item 1 is littleEndian; the fallback items given to showNfcFormat()
// in updateControls() are these positions.
const std::vector<NFCDataFormat>& KN2ViewController::nfcDataFormats() {
    static const std::vector<NFCDataFormat> formats{NFCDataFormat::pexorNfcFormat, NFCDataFormat::littleEndian};
    return formats;
}

const KN2ViewController::SegmentedControl& KN2ViewController::preferedFormatControl(TagType type) const {
    const auto& types = kn2_view_controller_detail::preferedTypes;
    const auto found = std::find(types.begin(), types.end(), type);
    // A type without a control of its own gets the first one, that of hidIClass, so the reference
    // is valid for any type once the constructor has run.
    return preferedFormatControls_[found == types.end() ? 0 : static_cast<size_t>(found - types.begin())];
}

// Null without a device and also for a device of another kind; the methods that copy or compare
// options return early on it.
std::shared_ptr<KarvoKN2Device> KN2ViewController::kn2() const {
    return std::dynamic_pointer_cast<KarvoKN2Device>(device());
}

void KN2ViewController::setupControls() {
    namespace detail = kn2_view_controller_detail;
    FormatPopUp::fill(*csnPostButton_, csnFormats());
    FormatPopUp::fill(*userdataPostButton_, userdataFormats());
    for (auto* popup : {iClassByteOrderButton_, hidProxByteOrderButton_, ioProxByteOrderButton_,
                        othersByteOrderButton_}) {
        // Cleared first, so that a repeated setup does not list the formats twice.
        popup->clear();
        for (const auto format : nfcDataFormats()) {
            popup->addItem(detail::text(description(format)));
        }
    }

    // A repeated setup replaces the sheets, and edits not yet collected by updateDevice() go with
    // the old ones. On the first call the pointers are null and delete does nothing.
    delete credentialTypes_.data();
    delete pacProfiles_.data();
    delete editFac_.data();
    // New sheets know nothing of the device's values; the profile sheet, for one, lists its
    // defaults. updateControls() has to follow before updateDevice(), or those would be written to
    // the device.
    credentialTypes_ = TovoStoryboard::instantiate<KN2CredentialTypesViewController>(
                           KN2CredentialTypesViewController::sceneIdentifier)
                           .release();
    pacProfiles_ =
        TovoStoryboard::instantiate<KN2PacsProfileViewController>(KN2PacsProfileViewController::sceneIdentifier)
            .release();
    editFac_ = TovoStoryboard::instantiate<KN2EditFacViewController>(KN2EditFacViewController::sceneIdentifier)
                   .release();
    // The callbacks stored in the sheets hold a guarded pointer, so a late call finds null instead
    // of a destroyed pane.
    QPointer<KN2ViewController> self(this);
    const auto refresh = [self] {
        if (self) {
            self->updateHostButtons();
        }
    };
    auto shown = kn2();
    for (KN2OptionsViewController* sheet :
         std::initializer_list<KN2OptionsViewController*>{credentialTypes_, pacProfiles_, editFac_}) {
        // The pane keeps its sheets; they are windows of their own.
        sheet->setParent(this, sheet->windowFlags() | Qt::Dialog);
        sheet->setManager(manager());
        // A closed sheet may leave values that differ from the device, which changes the answer of
        // isDeviceOptionChanged(), so the host's buttons are brought up to date.
        sheet->onDismiss = refresh;
    }
    // The sheets hold the device weakly and get the one set at this moment; null is passed on as
    // it is and leaves them without a device.
    pacProfiles_->setDevice(shown);
    editFac_->setDevice(shown);
}

void KN2ViewController::showCredentialTypes() {
    // Null before the first setupControls(); the button then has no effect.
    if (credentialTypes_) {
        credentialTypes_->presentAsSheet(this);
    }
}

void KN2ViewController::showPacsProfiles() {
    if (pacProfiles_) {
        pacProfiles_->presentAsSheet(this);
    }
}

void KN2ViewController::showFacilityCode() {
    if (editFac_) {
        editFac_->presentAsSheet(this);
    }
}

void KN2ViewController::setLengthEnabled(bool enabled) {
    userdataLength_->setEnabled(enabled);
}

void KN2ViewController::csnPostChanged() {
    QPointer<KN2ViewController> self(this);
    // The pop-up that was changed comes first and the other second, with the names in the same
    // order; userdataPostChanged() passes them the other way round.
    checkPostOptions({csnPostButton_, userdataPostButton_}, {"CSN", "Userdata"}, [self] {
        if (self) {
            self->setLengthEnabled(false);
        }
    });
}

void KN2ViewController::userdataPostChanged() {
    const auto format = FormatPopUp::selected(*userdataPostButton_, userdataFormats());
    // The length applies to formats that post a run of data: hex enables the field, while off and
    // ndef disable it.
    setLengthEnabled(format != ScanDataFormat::off && format != ScanDataFormat::ndef);
    checkPostOptions({userdataPostButton_, csnPostButton_}, {"Userdata", "CSN"});
}

NFCDataFormat KN2ViewController::selectedNfcFormat(const QComboBox* popup) const {
    const int index = popup->currentIndex();
    // An empty pop-up has index -1; it reads as the first format, pexorNfcFormat, instead of
    // reaching outside the list.
    if (index < 0 || index >= static_cast<int>(nfcDataFormats().size())) {
        return nfcDataFormats().front();
    }
    return nfcDataFormats()[static_cast<size_t>(index)];
}

void KN2ViewController::showNfcFormat(QComboBox* popup, NFCDataFormat format, int fallbackItem) const {
    const auto found = std::find(nfcDataFormats().begin(), nfcDataFormats().end(), format);
    // The fallback item counts just when the pop-up doesn't offer the format.
    popup->setCurrentIndex(found == nfcDataFormats().end() ? fallbackItem
                                                           : static_cast<int>(found - nfcDataFormats().begin()));
}

// " 26 " gives 26, while an empty field or "26 bits" gives 0. A negative number comes through as
// typed; updateDevice() limits it.
int64_t KN2ViewController::typedCsnBitCount() const {
    return KN2OptionsViewController::decimalInteger(
               KN2OptionsViewController::trimmed(csnBitCountField_->text().toStdString()))
        .value_or(0);
}

void KN2ViewController::updateControls() {
    namespace detail = kn2_view_controller_detail;
    auto shown = kn2();
    if (!shown) {
        return;
    }
    // Showing a device never asks about posting: only a choice of the user
    // does.
    detail::LoadingScope loading(*this);
    FormatPopUp::show(*csnPostButton_, csnFormats(), shown->csnOutputFormat);
    FormatPopUp::show(*userdataPostButton_, userdataFormats(), shown->userdataOutputFormat);
    userdataLength_->showStored(shown->userdataLength);
    // Has to come after the user data pop-up is set, because it reads the selected format to
    // decide whether the length field is enabled.
    userdataPostChanged();
    csnBitCountField_->setText(QString::number(shown->csnBitCount()));
    pacFormatButton_->setChecked(shown->isNexWatchEnabled);
    for (size_t i = 0; i < detail::preferedTypes.size(); ++i) {
        const auto entry = shown->preferedPacsData.find(detail::preferedTypes[i]);
        // A technology the device has no entry for is shown as CSN.
        preferedFormatControls_[i].setSelectedSegment(entry != shown->preferedPacsData.end() && entry->second ? 1 : 0);
    }
    // Looks up the byte order of one type without adding an entry to the device's map, as
    // operator[] would.
    const auto entry = [&](TagType type, NFCDataFormat fallback) {
        const auto found = shown->nfcDataFormats.find(type);
        return found == shown->nfcDataFormats.end() ? fallback : found->second;
    };
    showNfcFormat(iClassByteOrderButton_, entry(TagType::hidIClass, NFCDataFormat::pexorNfcFormat), 0);
    // With no hidProx entry the lookup gives littleEndian, which is found at position 1; the last
    // argument would lead to the same item.
    showNfcFormat(hidProxByteOrderButton_, entry(TagType::hidProx, NFCDataFormat::littleEndian), 1);
    showNfcFormat(ioProxByteOrderButton_, entry(TagType::ioProx, NFCDataFormat::littleEndian), 1);
    // The remaining types share the entry under unknown; without one, the device's general
    // nfcDataFormat is shown.
    showNfcFormat(othersByteOrderButton_, entry(TagType::unknown, shown->nfcDataFormat), 1);
    beepOnScanButton_->setChecked(shown->beepOnScan);

    if (credentialTypes_) {
        credentialTypes_->setCredentialTypes(shown->credentialTypes);
    }
    if (pacProfiles_) {
        pacProfiles_->setPacsProfiles(shown->pacsProfiles);
    }
    if (editFac_) {
        // The facility code sheet has no working copy: its controls themselves hold the values
        // until updateDevice() reads them.
        editFac_->prependFacButton()->setChecked(shown->appendFacilityCode);
        editFac_->selectFormat(shown->facilityCodeFormat);
        editFac_->setDelimiterText(shown->facilityCodeDelimiter);
        // Written as plain decimal text, the form isDeviceOptionChanged() compares with, so an
        // untouched field counts as unchanged.
        editFac_->startBitField()->setText(QString::number(shown->facilityCodeStartBit));
        editFac_->bitsCountField()->setText(QString::number(shown->facilityCodeBitsCount));
    }
}

void KN2ViewController::updateDevice() {
    namespace detail = kn2_view_controller_detail;
    auto shown = kn2();
    if (!shown) {
        return;
    }
    shown->csnOutputFormat = FormatPopUp::selected(*csnPostButton_, csnFormats());
    shown->userdataOutputFormat = FormatPopUp::selected(*userdataPostButton_, userdataFormats());
    shown->userdataLength = userdataLength_->storedOrValue();
    // The typed number is brought into range before it is stored: -5 becomes 0, and anything above
    // the maximum becomes the maximum. The explicit int64_t gives the three arguments one type.
    shown->setCsnBitCount(std::clamp<int64_t>(typedCsnBitCount(), 0, KarvoKN2Device::maximumCsnBitCount));
    shown->isNexWatchEnabled = pacFormatButton_->isChecked();
    for (size_t i = 0; i < detail::preferedTypes.size(); ++i) {
        // operator[] adds a missing entry, so after this loop each of the four technologies has
        // one.
        shown->preferedPacsData[detail::preferedTypes[i]] = preferedFormatControls_[i].selectedSegment() == 1;
    }
    shown->nfcDataFormats[TagType::hidIClass] = selectedNfcFormat(iClassByteOrderButton_);
    shown->nfcDataFormats[TagType::hidProx] = selectedNfcFormat(hidProxByteOrderButton_);
    shown->nfcDataFormats[TagType::ioProx] = selectedNfcFormat(ioProxByteOrderButton_);
    // Stored both under unknown and as the general format, so the fallback in updateControls() and
    // isDeviceOptionChanged() can't give a different answer from the entry.
    const auto others = selectedNfcFormat(othersByteOrderButton_);
    shown->nfcDataFormats[TagType::unknown] = others;
    shown->nfcDataFormat = others;
    shown->beepOnScan = beepOnScanButton_->isChecked();
    if (credentialTypes_) {
        shown->credentialTypes = credentialTypes_->credentialTypes();
    }
    if (pacProfiles_) {
        shown->pacsProfiles = pacProfiles_->pacsProfiles();
    }
    if (editFac_) {
        const auto number = [](const QLineEdit* field) {
            // Text that isn't a plain decimal integer counts as 0; this includes blanks around the
            // number, since nothing is trimmed here.
            return KN2OptionsViewController::decimalInteger(field->text().toStdString()).value_or(0);
        };
        shown->appendFacilityCode = editFac_->prependFacButton()->isChecked();
        shown->facilityCodeFormat = editFac_->selectedFormat();
        shown->facilityCodeDelimiter = editFac_->delimiterText();
        shown->facilityCodeStartBit = number(editFac_->startBitField());
        shown->facilityCodeBitsCount = number(editFac_->bitsCountField());
    }
}

// Compares the controls and the sheets' pending edits with the device, group by group, and returns
// at the first difference. Without a KN2 there is nothing to apply, so the answer is false.
bool KN2ViewController::isDeviceOptionChanged() const {
    namespace detail = kn2_view_controller_detail;
    auto shown = kn2();
    if (!shown) {
        return false;
    }
    kx::kxlog("[tovo] kn2.facilityCodeStartBit = " + std::to_string(shown->facilityCodeStartBit));
    kx::kxlog("[tovo] editFacViewController.startBitField.stringValue = " +
              (editFac_ ? editFac_->startBitField()->text().toStdString() : std::string()));
    if (FormatPopUp::selected(*csnPostButton_, csnFormats()) != shown->csnOutputFormat ||
        FormatPopUp::selected(*userdataPostButton_, userdataFormats()) != shown->userdataOutputFormat ||
        userdataLength_->storedOrValue() != shown->userdataLength || typedCsnBitCount() != shown->csnBitCount() ||
        pacFormatButton_->isChecked() != shown->isNexWatchEnabled) {
        return true;
    }
    for (size_t i = 0; i < detail::preferedTypes.size(); ++i) {
        const auto entry = shown->preferedPacsData.find(detail::preferedTypes[i]);
        // A missing entry counts as a change even though the control shows CSN for it, because
        // updateDevice() would add the entry.
        if (entry == shown->preferedPacsData.end() ||
            entry->second != (preferedFormatControls_[i].selectedSegment() == 1)) {
            return true;
        }
    }
    const std::array<std::pair<TagType, QComboBox*>, 3> byteOrders{{{TagType::hidIClass, iClassByteOrderButton_},
                                                                     {TagType::hidProx, hidProxByteOrderButton_},
                                                                     {TagType::ioProx, ioProxByteOrderButton_}}};
    for (const auto& [type, popup] : byteOrders) {
        const auto entry = shown->nfcDataFormats.find(type);
        // The same rule as above: a byte order that is merely a fallback on screen is not yet
        // stored in the device.
        if (entry == shown->nfcDataFormats.end() || entry->second != selectedNfcFormat(popup)) {
            return true;
        }
    }
    const auto others = shown->nfcDataFormats.find(TagType::unknown);
    // Here a missing entry is no change in itself; the general format stands in for it, as it does
    // in updateControls().
    if (selectedNfcFormat(othersByteOrderButton_) !=
            (others == shown->nfcDataFormats.end() ? shown->nfcDataFormat : others->second) ||
        beepOnScanButton_->isChecked() != shown->beepOnScan) {
        return true;
    }
    // Profiles are compared as whole vectors, so a different order counts as a change as well as a
    // different profile.
    if ((credentialTypes_ && credentialTypes_->credentialTypes() != shown->credentialTypes) ||
        (pacProfiles_ && pacProfiles_->pacsProfiles() != shown->pacsProfiles)) {
        return true;
    }
    // Without the facility code sheet the remaining options can't have been edited, and everything
    // else has already compared equal.
    if (!editFac_) {
        return false;
    }
    // Start bit and bit count are compared as text, so "05" against a stored 5 is a change,
    // although updateDevice() would read it as 5.
    return editFac_->prependFacButton()->isChecked() != shown->appendFacilityCode ||
           editFac_->selectedFormat() != shown->facilityCodeFormat ||
           editFac_->delimiterText() != shown->facilityCodeDelimiter ||
           editFac_->startBitField()->text().toStdString() != std::to_string(shown->facilityCodeStartBit) ||
           editFac_->bitsCountField()->text().toStdString() != std::to_string(shown->facilityCodeBitsCount);
}

}  // namespace tovo
