/*
 * Builds the facility-code sheet and translates between its controls and the values they stand
 * for. The delimiter box and the format box each rest on a static list that is used both to fill
 * the box and to convert in either direction, so a change to a list reaches all its users. In the
 * calculator a received scan fills the card data field, the text change decides whether Calculate
 * is enabled, and calculate writes the bit position it gets from KarvoKN2Device into the start bit
 * and bit count fields.
 */
#include "Tovo/UI/DeviceViewControllers/KN2EditFacViewController.hpp"

#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"
#include "Tovo/UI/HexStringFormatter.hpp"
#include "Tovo/UI/IntStringFormatter.hpp"
#include "Tovo/UI/TovoMessageViewController.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovo {

KN2EditFacViewController::KN2EditFacViewController(QWidget* parent) : KN2OptionsViewController(parent) {
    setWindowTitle(tr("Facility code"));
    auto* layout = new QVBoxLayout(this);
    prependFacButton_ = new QCheckBox(tr("Put the facility code in front of the PACS number"), this);
    layout->addWidget(prependFacButton_);

    auto* form = new QFormLayout;
    delimiterComboBox_ = new QComboBox(this);
    delimiterComboBox_->setEditable(true);
    // A typed delimiter stays as typed; the box must not add it to its list.
    delimiterComboBox_->setInsertPolicy(QComboBox::NoInsert);
    // The box shows just the names; delimiterText looks the characters up again from the name.
    for (const auto& [name, characters] : delimiters()) {
        delimiterComboBox_->addItem(QString::fromStdString(name));
    }
    formatComboBox_ = new QComboBox(this);
    // The box, selectFormat and selectedFormat share the order of formats(), so an item's index is
    // also the index of its format.
    FormatPopUp::fill(*formatComboBox_, formats());
    startBitField_ = new QLineEdit(this);
    startBitField_->setValidator(new IntStringFormatter(startBitField_));
    bitsCountField_ = new QLineEdit(this);
    bitsCountField_->setValidator(new IntStringFormatter(bitsCountField_));
    form->addRow(tr("Delimiter:"), delimiterComboBox_);
    form->addRow(tr("Format:"), formatComboBox_);
    form->addRow(tr("Start bit:"), startBitField_);
    form->addRow(tr("Bit count:"), bitsCountField_);
    layout->addLayout(form);

    auto* calculator = new QGroupBox(tr("Find the facility code on a card"), this);
    auto* calculatorForm = new QFormLayout(calculator);
    scanValueField_ = new QLineEdit(calculator);
    scanValueField_->setValidator(new HexStringFormatter(scanValueField_));
    scanValueField_->setPlaceholderText(tr("Scan a card"));
    printedValueField_ = new QLineEdit(calculator);
    printedValueField_->setValidator(new IntStringFormatter(printedValueField_));
    calculateButton_ = new QPushButton(tr("Calculate"), calculator);
    // Both inputs start empty, and inputsChanged does not run until one of them changes.
    calculateButton_->setEnabled(false);
    calculatorForm->addRow(tr("Card data (HEX):"), scanValueField_);
    calculatorForm->addRow(tr("Printed code:"), printedValueField_);
    calculatorForm->addRow(QString(), calculateButton_);
    layout->addWidget(calculator);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    doneButton_ = new QPushButton(tr("Done"), this);
    doneButton_->setDefault(true);
    buttons->addWidget(doneButton_);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    // The textChanged signal also fires for setText, so a value put in by ownScanReceived updates
    // the button just as typing does.
    connect(scanValueField_, &QLineEdit::textChanged, this, &KN2EditFacViewController::inputsChanged);
    connect(printedValueField_, &QLineEdit::textChanged, this, &KN2EditFacViewController::inputsChanged);
    connect(calculateButton_, &QPushButton::clicked, this, &KN2EditFacViewController::calculate);
    connect(doneButton_, &QPushButton::clicked, this, &KN2EditFacViewController::dismissController);
    observeManagerWhileShown();
}

const std::vector<std::pair<std::string, std::string>>& KN2EditFacViewController::delimiters() {
    // Names and characters must both stay unique, because one lookup goes by name, the other by
    // characters, and each takes the first match.
    static const std::vector<std::pair<std::string, std::string>> list{
        {"None", ""}, {"Space", " "}, {"Comma", ","}, {"Dash", "-"}, {"Colon", ":"}, {"Tab", "\t"}, {"New line", "\n"}};
    return list;
}

const std::vector<ScanDataFormat>& KN2EditFacViewController::formats() {
    static const std::vector<ScanDataFormat> list{ScanDataFormat::dec, ScanDataFormat::hex,
                                                  ScanDataFormat::hexLowercase};
    return list;
}

std::string KN2EditFacViewController::delimiterText() const {
    // Reads the text and not the index, because typing into an editable box can leave the index on
    // an earlier item. "Comma" gives ",", while a typed ";" matches no name and comes back as ";".
    // The match is exact, so typing the word Tab also gives a tab character.
    const std::string shown = delimiterComboBox_->currentText().toStdString();
    for (const auto& [name, characters] : delimiters()) {
        if (name == shown) {
            return characters;
        }
    }
    return shown;
}

void KN2EditFacViewController::setDelimiterText(const std::string& text) {
    // The reverse of delimiterText. An empty text shows as "None" and a tab as "Tab", which would
    // otherwise be invisible in the box; "::" is not listed and appears as it is.
    for (const auto& [name, characters] : delimiters()) {
        if (characters == text) {
            delimiterComboBox_->setCurrentText(QString::fromStdString(name));
            return;
        }
    }
    delimiterComboBox_->setCurrentText(QString::fromStdString(text));
}

ScanDataFormat KN2EditFacViewController::selectedFormat() const {
    const int index = formatComboBox_->currentIndex();
    // Covers -1, the index of a box with no selection.
    if (index < 0 || index >= static_cast<int>(formats().size())) {
        return ScanDataFormat::dec;
    }
    return formats()[static_cast<size_t>(index)];
}

void KN2EditFacViewController::selectFormat(ScanDataFormat format) {
    // A format outside the list, such as ascii, selects item 0, so selectedFormat then answers
    // dec.
    FormatPopUp::show(*formatComboBox_, formats(), format);
}

void KN2EditFacViewController::ownScanReceived(const Scan& scan) {
    const auto& info = scan.info();
    const auto found = info.find("idValue");
    // A scan without an idValue, or with one that is not a string, empties the field. Card data
    // from an earlier scan therefore never stays beside a newer card, and Calculate is disabled
    // again.
    const auto idValue = found == info.end() ? std::nullopt : found->second.asString();
    scanValueField_->setText(QString::fromStdString(idValue.value_or("")));
}

void KN2EditFacViewController::inputsChanged() {
    // The printed code is read in the format the user chose: a decimal code
    // also reads as hex, so the text cannot tell the format.
    calculateButton_->setEnabled(!scanValueField_->text().isEmpty() && !printedValueField_->text().isEmpty());
}

void KN2EditFacViewController::calculate() {
    // Without a device the click does nothing, and the fields keep their contents.
    if (!device()) {
        return;
    }
    // The field groups its digits with spaces, which the driver would read
    // as zero nibbles.
    const std::string pacsData = hexDigits(trimmed(scanValueField_->text().toStdString()));
    const std::string printed = trimmed(printedValueField_->text().toStdString());
    try {
        // Both fields are written after the search has returned, so when it throws, the earlier
        // start bit and bit count remain and the error's text is shown instead.
        const auto [startBit, bitCount] = KarvoKN2Device::locateFacilityCode(pacsData, printed, selectedFormat());
        startBitField_->setText(QString::number(startBit));
        bitsCountField_->setText(QString::number(bitCount));
    } catch (const platform::Error& error) {
        TovoMessageViewController::showMessage(this, error.localizedDescription(), messageSeconds, [] {});
    }
}

}  // namespace tovo
