/*
 * Edits one PACS profile, whose parts come from two places: the format lives in profile_, set by
 * loadProfile or by a scan, while the start bit and bit count are read from their text fields at
 * the time of saving. The calculator turns the card data and the printed number into strings of
 * binary digits and looks for one inside the other to fill those two fields. Since Save depends on
 * both the fields and profile_, code that changes profile_ has to call updateSaveButton itself.
 * Saving builds a new profile and hands it to onSave.
 */
#include "Tovo/UI/DeviceViewControllers/KN2EditPacProfileViewController.hpp"

#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/UI/HexStringFormatter.hpp"
#include "Tovo/UI/IntStringFormatter.hpp"
#include "Tovo/UI/TovoMessageViewController.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cctype>
#include <climits>

namespace tovo {

namespace kn2_edit_pac_profile_view_controller_detail {
namespace {

// Four binary digits per hex digit, most significant first.
std::string nibbleBits(const std::string& hex) {
    // Expects hex digits and nothing else, which calculate ensures by passing the text through
    // hexDigits first. Either letter case works: "2F" and "2f" both give 00101111. Leading zeros
    // are kept, so a position in the result is a bit position on the card.
    std::string bits;
    for (const char digit : hex) {
        const int value = std::isdigit(static_cast<unsigned char>(digit))
                              ? digit - '0'
                              : std::toupper(static_cast<unsigned char>(digit)) - 'A' + 10;
        for (int bit = 3; bit >= 0; --bit) {
            bits.push_back(((value >> bit) & 1) ? '1' : '0');
        }
    }
    return bits;
}

// Without leading zeros; a negative number keeps its sign in front.
std::string binary(int64_t number) {
    // The loop below would leave zero as an empty string, and an empty string is found at position
    // 0 of any text.
    if (number == 0) {
        return "0";
    }
    // Negates in unsigned arithmetic, because the lowest int64_t value has no positive counterpart
    // and negating it as signed would overflow.
    uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    std::string bits;
    while (magnitude > 0) {
        // The lowest bit comes out first, so each digit goes in front of the earlier ones: 10
        // builds up as 0, 10, 010, 1010.
        bits.insert(bits.begin(), (magnitude & 1) ? '1' : '0');
        magnitude >>= 1;
    }
    return number < 0 ? "-" + bits : bits;
}

std::string text(const QLineEdit* field) {
    return field->text().toStdString();
}

}  // namespace
}  // namespace kn2_edit_pac_profile_view_controller_detail

KN2EditPacProfileViewController::KN2EditPacProfileViewController(QWidget* parent)
    : KN2OptionsViewController(parent) {
    setWindowTitle(tr("PAC profile"));
    auto* layout = new QVBoxLayout(this);
    formatLabel_ = new QLabel(this);
    layout->addWidget(formatLabel_);

    // One form for the calculator and the bit window: the four fields share
    // their left edge and width.
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    scanValueField_ = new QLineEdit(this);
    scanValueField_->setValidator(new HexStringFormatter(scanValueField_));
    printedValueField_ = new QLineEdit(this);
    printedValueField_->setValidator(new IntStringFormatter(printedValueField_));
    form->addRow(tr("Card data (HEX):"), scanValueField_);
    form->addRow(tr("Printed number:"), printedValueField_);
    calculateButton_ = new QPushButton(tr("Calculate"), this);
    calculateButton_->setEnabled(false);
    auto* calculateRow = new QHBoxLayout;
    calculateRow->addWidget(calculateButton_);
    calculateRow->addStretch(1);
    form->addRow(QString(), calculateRow);
    startBitField_ = new QLineEdit(this);
    startBitField_->setValidator(new IntStringFormatter(startBitField_));
    bitsCountField_ = new QLineEdit(this);
    bitsCountField_->setValidator(new IntStringFormatter(bitsCountField_));
    form->addRow(tr("Start bit:"), startBitField_);
    form->addRow(tr("Bit count:"), bitsCountField_);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    saveButton_ = new QPushButton(tr("Save"), this);
    saveButton_->setEnabled(false);
    saveButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);
    layout->addLayout(buttons);
    setMinimumWidth(380);

    // The two calculator inputs drive the Calculate button and the two result fields drive Save,
    // so filling in the calculator alone does not enable Save.
    connect(scanValueField_, &QLineEdit::textChanged, this, &KN2EditPacProfileViewController::inputsChanged);
    connect(printedValueField_, &QLineEdit::textChanged, this, &KN2EditPacProfileViewController::inputsChanged);
    connect(startBitField_, &QLineEdit::textChanged, this, &KN2EditPacProfileViewController::updateSaveButton);
    connect(bitsCountField_, &QLineEdit::textChanged, this, &KN2EditPacProfileViewController::updateSaveButton);
    connect(calculateButton_, &QPushButton::clicked, this, &KN2EditPacProfileViewController::calculate);
    connect(saveButton_, &QPushButton::clicked, this, &KN2EditPacProfileViewController::save);
    connect(cancelButton_, &QPushButton::clicked, this, &KN2EditPacProfileViewController::dismissController);
    observeManagerWhileShown();
    // Sets the prompt and the state of Save. It reads the number fields, so it must come after
    // they are created.
    loadProfile(std::nullopt);
}

void KN2EditPacProfileViewController::loadProfile(const std::optional<PacsProfile>& profile) {
    profile_ = profile;
    // Without a profile the number fields keep their text, but Save is disabled because there is
    // no format.
    if (!profile) {
        formatLabel_->setText("Scan tag to set PACs bit format");
        updateSaveButton();
        return;
    }
    formatLabel_->setText(QString::fromStdString("PAC profile format: " + std::to_string(profile->format()) + " bits"));
    startBitField_->setText(QString::number(profile->startBit()));
    bitsCountField_->setText(QString::number(profile->length()));
    // Needed even though setText can trigger the same update: setText sends no signal when the
    // text is unchanged, and the format may still be new.
    updateSaveButton();
}

void KN2EditPacProfileViewController::ownScanReceived(const Scan& scan) {
    const auto& info = scan.info();
    if (const auto found = info.find("bitCount"); found != info.end()) {
        if (const auto bitCount = found->second.asInt()) {
            // Just the format matters here. The two zeros stand in for the start bit and length,
            // which save takes from the fields, so numbers already entered there survive a scan.
            profile_ = PacsProfile(static_cast<int>(*bitCount), 0, 0);
            formatLabel_->setText(QString::fromStdString(profile_->description()));
        }
    }
    // Handled apart from the bit count: a scan that carries one of the two values updates that one
    // and leaves the other as it was.
    if (const auto found = info.find("idValue"); found != info.end()) {
        if (const auto idValue = found->second.asString()) {
            scanValueField_->setText(QString::fromStdString(*idValue));
        }
    }
    // A new profile_ sends no signal, and scanValueField_ is connected to the Calculate button
    // alone, so Save has to be updated here.
    updateSaveButton();
}

void KN2EditPacProfileViewController::inputsChanged() {
    calculateButton_->setEnabled(!scanValueField_->text().isEmpty() && !printedValueField_->text().isEmpty());
}

void KN2EditPacProfileViewController::updateSaveButton() {
    namespace detail = kn2_edit_pac_profile_view_controller_detail;
    const auto start = decimalInteger(detail::text(startBitField_));
    const auto count = decimalInteger(detail::text(bitsCountField_));
    // Start bit 0 is valid, as it is the first bit of the card data, but a count of 0 would select
    // nothing. Format 26, start 1 and count 16 enables Save; the same numbers without a profile do
    // not.
    saveButton_->setEnabled(start && *start >= 0 && count && *count > 0 && profile_ && profile_->format() > 0);
}

void KN2EditPacProfileViewController::calculate() {
    namespace detail = kn2_edit_pac_profile_view_controller_detail;
    const std::string hex = hexDigits(detail::text(scanValueField_));
    const std::string printed = trimmed(detail::text(printedValueField_));
    const auto number = decimalInteger(printed);
    if (!number) {
        showMessage("Printed value must decimal number");
        return;
    }
    const std::string bits = detail::nibbleBits(hex);
    const std::string wanted = detail::binary(*number);
    // Takes the first place where the digits occur, counted from the most significant bit of the
    // first hex digit. Card data 2F is 00101111 and printed number 11 is 1011, so the match is at
    // 2 and the fields get start bit 2 and bit count 4. A negative number never matches, because
    // its minus sign does not occur in the card's bits.
    const auto found = bits.find(wanted);
    if (found == std::string::npos) {
        showMessage("Binary representation of " + printed + " not found in " + hex);
        return;
    }
    startBitField_->setText(QString::number(found));
    bitsCountField_->setText(QString::number(wanted.size()));
    updateSaveButton();
}

void KN2EditPacProfileViewController::save() {
    namespace detail = kn2_edit_pac_profile_view_controller_detail;
    // A profile holds its numbers as int.
    const auto asInt = [](std::optional<int64_t> value) -> std::optional<int> {
        // Checked before the cast, which would otherwise change the number: 3000000000 fits
        // int64_t but not int. Save is enabled for such a value, so this is where it gets refused.
        if (!value || *value < INT_MIN || *value > INT_MAX) {
            return std::nullopt;
        }
        return static_cast<int>(*value);
    };
    const auto start = asInt(decimalInteger(detail::text(startBitField_)));
    // Each failed check shows its message and returns with the sheet still open and the typed text
    // in place, so the user can correct it.
    if (!start) {
        showMessage("Please enter valid start bit value");
        return;
    }
    const auto count = asInt(decimalInteger(detail::text(bitsCountField_)));
    if (!count) {
        showMessage("Please enter valid bits count value");
        return;
    }
    if (!profile_) {
        showMessage("Please tag to set format");
        return;
    }
    // The format comes from profile_ and the position from the fields. The result is a local copy,
    // so profile_ itself does not change on saving.
    const PacsProfile saved(profile_->format(), *start, *count);
    // Saving may end the opener's list and this sheet with it.
    auto save = onSave;
    // From here on just the locals save and saved are used, so the callback can run even if the
    // sheet's own members are gone.
    dismissController();
    // With no onSave set, saving simply closes the sheet.
    if (save) {
        save(saved);
    }
}

// Nothing has to happen once the message ends, hence the empty callback.
void KN2EditPacProfileViewController::showMessage(const std::string& text) {
    TovoMessageViewController::showMessage(this, text, messageSeconds, [] {});
}

}  // namespace tovo
