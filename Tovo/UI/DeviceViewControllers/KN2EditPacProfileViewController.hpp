#pragma once

// moc cannot read the C++23 headers behind the profile type.
#ifndef Q_MOC_RUN
#include "Tovo/Sources/Scans/PacsProfile.hpp"
#endif
#include "Tovo/UI/DeviceViewControllers/KN2OptionsViewController.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tovo {


// Builds one PACS profile: the format from a card scanned on the sheet's
// reader, the badge number's start bit and bit count typed in or found by
// looking for the printed number's bits in the card data.
class KN2EditPacProfileViewController : public KN2OptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "KN2. Edit PAC Profile";
    static constexpr double messageSeconds = 3.0;

    explicit KN2EditPacProfileViewController(QWidget* parent = nullptr);

    const std::optional<PacsProfile>& profile() const { return profile_; }
    // The profile to edit, none for the wizard: sets the format line and,
    // with a profile, its start bit and length.
    void loadProfile(const std::optional<PacsProfile>& profile);

    std::function<void(const PacsProfile&)> onSave;

    QLabel* formatLabel() const { return formatLabel_; }
    QLineEdit* scanValueField() const { return scanValueField_; }
    QLineEdit* printedValueField() const { return printedValueField_; }
    QLineEdit* startBitField() const { return startBitField_; }
    QLineEdit* bitsCountField() const { return bitsCountField_; }
    QPushButton* calculateButton() const { return calculateButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    void updateSaveButton();
    void calculate();
    void save();

protected:
    void ownScanReceived(const Scan& scan) override;

private:
    void inputsChanged();
    void showMessage(const std::string& text);

    std::optional<PacsProfile> profile_;
    QLabel* formatLabel_ = nullptr;
    QLineEdit* scanValueField_ = nullptr;
    QLineEdit* printedValueField_ = nullptr;
    QLineEdit* startBitField_ = nullptr;
    QLineEdit* bitsCountField_ = nullptr;
    QPushButton* calculateButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace tovo
