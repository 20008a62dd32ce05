/*
 * Builds the KT2 reader's form and moves its five options between the controls and the
 * KarvoKT2Device. setupControls() fills the popups and has to run before updateControls() can
 * select anything in them; updateDevice() writes the selections back and isDeviceOptionChanged()
 * compares them with what is stored. Popups and lists are tied by position, so the same list must
 * be used to fill, show and read a popup. Without a KT2 device these transfers do nothing and no
 * change is reported.
 */
#include "Tovo/UI/DeviceViewControllers/KT2ViewController.hpp"

#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/UI/DeviceViewControllers/ContactlessCardsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"
#include "Tovo/UI/DeviceViewControllers/ReaderPaneControls.hpp"
#include "Tovo/UI/TovoStoryboard.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <string_view>

namespace tovo {

namespace kt2_view_controller_detail {
namespace {

// One item per entry, titled with the entry's display text.
template <class T>
void fillPopup(QComboBox& popup, const std::vector<T>& entries) {
    // Clearing first keeps a repeated setupControls() from adding the items twice. Item i then
    // stands for entries[i], which showEntry() and selectedEntry() rely on.
    popup.clear();
    for (const auto& entry : entries) {
        const std::string_view text = description(entry);
        popup.addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
}

// The entry's position; item 0 when the list lacks it.
template <class T>
void showEntry(QComboBox& popup, const std::vector<T>& entries, T value) {
    // A value the list lacks is shown as the first entry, and isDeviceOptionChanged() then sees a
    // difference between popup and device.
    const auto found = std::find(entries.begin(), entries.end(), value);
    popup.setCurrentIndex(found == entries.end() ? 0 : static_cast<int>(found - entries.begin()));
}

// Empty when the popup has no selection, as before setupControls() when the index is -1. Callers
// take that as "leave the stored value alone" and not as the first entry.
template <class T>
std::optional<T> selectedEntry(const QComboBox& popup, const std::vector<T>& entries) {
    const int i = popup.currentIndex();
    if (i < 0 || static_cast<size_t>(i) >= entries.size()) {
        return std::nullopt;
    }
    return entries[static_cast<size_t>(i)];
}

}  // namespace
}  // namespace kt2_view_controller_detail

KT2ViewController::KT2ViewController(QWidget* parent) : DeviceOptionsViewController(parent) {
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setVerticalSpacing(4);
    nfcFormatButton_ = new QComboBox(this);
    csnPostButton_ = new QComboBox(this);
    pacsTypesButton_ = new QComboBox(this);
    userdataPostButton_ = new QComboBox(this);
    userdataLengthField_ = new QSpinBox(this);
    // This range is also what updateControls() clamps a stored length to.
    userdataLengthField_->setRange(0, 65535);
    contactlessCardsButton_ = new QPushButton(tr("Contactless Cards..."), this);
    layout->addRow(tr("NFC format:"), nfcFormatButton_);
    layout->addRow(tr("CSN post:"), csnPostButton_);
    layout->addRow(tr("PACS type:"), pacsTypesButton_);
    layout->addRow(tr("Userdata post:"), userdataPostButton_);
    layout->addRow(tr("Userdata length:"), userdataLengthField_);
    layout->addRow(QString(), contactlessCardsButton_);
    for (QWidget* control : std::initializer_list<QWidget*>{csnPostButton_, userdataPostButton_,
                                                             contactlessCardsButton_}) {
        markHasAction(control);
    }
    // QComboBox emits activated on a user's choice and not on setCurrentIndex(), so filling and
    // showing the popups does not run these handlers.
    connect(csnPostButton_, &QComboBox::activated, this, &KT2ViewController::csnPostChanged);
    connect(userdataPostButton_, &QComboBox::activated, this, &KT2ViewController::userdataPostChanged);
    connect(contactlessCardsButton_, &QPushButton::clicked, this, &KT2ViewController::selectContactlessCards);
}

const std::vector<ScanDataFormat>& KT2ViewController::csnFormats() {
    return FormatPopUp::uhfFormats();
}

const std::vector<ScanDataFormat>& KT2ViewController::userdataFormats() {
    return ReaderPaneControls::ndefUserdataFormats();
}

// The order here is the order of the popup's items. The list is built once and returned by
// reference, so positions stay the same for the life of the program.
const std::vector<kt2::CredentialType>& KT2ViewController::pacsTypes() {
    using Type = KarvoKT2Device::CredentialType;
    static const std::vector<Type> types{Type::csn, Type::corporate1000Bit35, Type::corporate1000Bit48,
                                         Type::h10301Bit26, Type::hid37Bit40BitIClassCsn};
    return types;
}

const std::vector<NFCDataFormat>& KT2ViewController::nfcDataFormats() {
    static const std::vector<NFCDataFormat> formats(allNFCDataFormats.begin(), allNFCDataFormats.end());
    return formats;
}

// Null when there is no device or it is of another type, so callers that read or write options
// test the result first.
std::shared_ptr<KarvoKT2Device> KT2ViewController::reader() const {
    return std::dynamic_pointer_cast<KarvoKT2Device>(device());
}

int KT2ViewController::userdataLength() const {
    return userdataLengthField_->value();
}

void KT2ViewController::setUserdataLength(int length) {
    userdataLengthField_->setValue(length);
}

void KT2ViewController::setupControls() {
    using namespace kt2_view_controller_detail;
    FormatPopUp::fill(*csnPostButton_, csnFormats());
    FormatPopUp::fill(*userdataPostButton_, userdataFormats());
    fillPopup(*nfcFormatButton_, nfcDataFormats());
    fillPopup(*pacsTypesButton_, pacsTypes());
}

// The popup just changed goes first, with the names in the same order as the popups. The callback
// greys out the length for the case that the check turns the user-data post off, since that
// popup's own handler does not run then.
void KT2ViewController::csnPostChanged() {
    checkPostOptions({csnPostButton_, userdataPostButton_}, {"CSN", "Userdata"},
                     [this] { userdataLengthField_->setEnabled(false); });
}

void KT2ViewController::userdataPostChanged() {
    const auto format = FormatPopUp::selected(*userdataPostButton_, userdataFormats());
    // A length has a meaning just for posts that read a stretch of user memory: OFF reads nothing
    // and NDEF data carries its own length. The field keeps its number while disabled.
    userdataLengthField_->setEnabled(format != ScanDataFormat::off && format != ScanDataFormat::ndef);
    checkPostOptions({userdataPostButton_, csnPostButton_}, {"Userdata", "CSN"});
}

// Presents the card technologies sheet for the current reader. Ownership passes from the smart
// pointer to this widget as Qt parent, and the sheet deletes itself on closing; sheet_ is a
// QPointer and becomes null at that moment, so contactlessCardsSheet() never returns a dead sheet.
void KT2ViewController::selectContactlessCards() {
    auto made = TovoStoryboard::instantiate<ContactlessCardsViewController>(
        ContactlessCardsViewController::sceneIdentifier);
    made->setDevice(reader());
    sheet_ = made.release();
    // The flags are passed along because setParent() with a parent alone clears the window flags,
    // and the sheet would become a child drawn inside the pane.
    sheet_->setParent(this, sheet_->windowFlags());
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->open();
}

void KT2ViewController::updateControls() {
    using namespace kt2_view_controller_detail;
    auto shown = reader();
    if (!shown) {
        return;
    }
    // Showing stored options is no user choice: the posting check stays quiet.
    const bool wasLoading = isLoading();
    // The earlier state is restored at the end instead of plain false, so a caller that is itself
    // loading stays so.
    setLoading(true);
    showEntry(*nfcFormatButton_, nfcDataFormats(), shown->nfcDataFormat);
    FormatPopUp::show(*csnPostButton_, csnFormats(), shown->credentialOutputFormat);
    showEntry(*pacsTypesButton_, pacsTypes(), shown->credentialType);
    FormatPopUp::show(*userdataPostButton_, userdataFormats(), shown->userdataOutputFormat);
    // Clamped as a 64-bit number before the cast, so a large stored length cannot wrap: 70000
    // shows as 65535.
    setUserdataLength(static_cast<int>(std::clamp<int64_t>(shown->userdataLength, userdataLengthField_->minimum(),
                                                           userdataLengthField_->maximum())));
    // Called by hand because selecting an item in code does not emit activated. It has to follow
    // the popup's update, as it derives the length field's enabled state from the selection.
    userdataPostChanged();
    setLoading(wasLoading);
}

// Writes the control values into the device object. An empty selection leaves the NFC format or
// credential type as stored, and the length is written even while its field is disabled, so it
// survives a post being switched off.
void KT2ViewController::updateDevice() {
    using namespace kt2_view_controller_detail;
    auto shown = reader();
    if (!shown) {
        return;
    }
    if (auto format = selectedEntry(*nfcFormatButton_, nfcDataFormats())) {
        shown->nfcDataFormat = *format;
    }
    shown->credentialOutputFormat = FormatPopUp::selected(*csnPostButton_, csnFormats());
    if (auto type = selectedEntry(*pacsTypesButton_, pacsTypes())) {
        shown->credentialType = *type;
    }
    shown->userdataOutputFormat = FormatPopUp::selected(*userdataPostButton_, userdataFormats());
    shown->userdataLength = userdataLength();
}

// Covers the same five options as updateDevice(); an option added to one belongs in the other as
// well. A popup without a selection counts as unchanged, matching what updateDevice() would write.
bool KT2ViewController::isDeviceOptionChanged() const {
    using namespace kt2_view_controller_detail;
    auto shown = reader();
    if (!shown) {
        return false;
    }
    const auto nfcFormat = selectedEntry(*nfcFormatButton_, nfcDataFormats());
    const auto type = selectedEntry(*pacsTypesButton_, pacsTypes());
    return (nfcFormat && *nfcFormat != shown->nfcDataFormat) ||
           FormatPopUp::selected(*csnPostButton_, csnFormats()) != shown->credentialOutputFormat ||
           (type && *type != shown->credentialType) ||
           FormatPopUp::selected(*userdataPostButton_, userdataFormats()) != shown->userdataOutputFormat ||
           userdataLength() != shown->userdataLength;
}

}  // namespace tovo
