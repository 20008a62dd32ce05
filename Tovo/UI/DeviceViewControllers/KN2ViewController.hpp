#pragma once

#include "Tovo/Sources/Scans/NFCDataFormat.hpp"
#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/Sources/Scans/TagType.hpp"
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <QPointer>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tovo {

class StoredValueSpinBox;

class KarvoKN2Device;
class KN2CredentialTypesViewController;
class KN2EditFacViewController;
class KN2PacsProfileViewController;

// The KN2 reader's pane: CSN and user-data posting, the CSN bit count,
// NexWatch, per-technology PACS-or-CSN and byte order, the beep, and three
// sheets for the credential types, the PACS profiles and the facility code.
class KN2ViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "KN2";

    // A two-segment control: segment 0 posts the CSN, segment 1 the PACS data.
    struct SegmentedControl {
        QPushButton* csn = nullptr;
        QPushButton* pacs = nullptr;
        int selectedSegment() const;
        void setSelectedSegment(int segment) const;
    };

    explicit KN2ViewController(QWidget* parent = nullptr);

    static const std::vector<ScanDataFormat>& csnFormats();
    static const std::vector<ScanDataFormat>& userdataFormats();
    static const std::vector<NFCDataFormat>& nfcDataFormats();

    // As tall as its controls: a fixed height left a band under the buttons.
    int viewHeight() const override;
    std::optional<std::string> idDataName() const override { return "CSN"; }
    std::vector<DataType> supportedDataTypes() const override { return {DataType::ndef, DataType::userdata}; }
    void setupControls() override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    void csnPostChanged();
    void userdataPostChanged();
    void showCredentialTypes();
    void showPacsProfiles();
    void showFacilityCode();

    QComboBox* csnPostButton() const { return csnPostButton_; }
    QComboBox* userdataPostButton() const { return userdataPostButton_; }
    // The user-data length's field and stepper.
    StoredValueSpinBox* userdataLength() const { return userdataLength_; }
    QLineEdit* csnBitCountField() const { return csnBitCountField_; }
    QCheckBox* pacFormatButton() const { return pacFormatButton_; }
    QCheckBox* beepOnScanButton() const { return beepOnScanButton_; }
    // By the tag types HID iClass, HID Prox, ioProx, AWID.
    const SegmentedControl& preferedFormatControl(TagType type) const;
    QComboBox* iClassByteOrderButton() const { return iClassByteOrderButton_; }
    QComboBox* hidProxByteOrderButton() const { return hidProxByteOrderButton_; }
    QComboBox* ioProxByteOrderButton() const { return ioProxByteOrderButton_; }
    QComboBox* othersByteOrderButton() const { return othersByteOrderButton_; }
    QPushButton* credentialTypesButton() const { return credentialTypesButton_; }
    QPushButton* pacsProfilesButton() const { return pacsProfilesButton_; }
    QPushButton* facilityCodeButton() const { return facilityCodeButton_; }

    KN2CredentialTypesViewController* credentialTypesViewController() const { return credentialTypes_.data(); }
    KN2PacsProfileViewController* pacProfilesViewController() const { return pacProfiles_.data(); }
    KN2EditFacViewController* editFacViewController() const { return editFac_.data(); }

private:
    std::shared_ptr<KarvoKN2Device> kn2() const;
    // The bit count as typed, before clamping.
    int64_t typedCsnBitCount() const;
    NFCDataFormat selectedNfcFormat(const QComboBox* popup) const;
    void showNfcFormat(QComboBox* popup, NFCDataFormat format, int fallbackItem) const;
    void setLengthEnabled(bool enabled);

    QComboBox* csnPostButton_ = nullptr;
    QComboBox* userdataPostButton_ = nullptr;
    StoredValueSpinBox* userdataLength_ = nullptr;
    QLineEdit* csnBitCountField_ = nullptr;
    QCheckBox* pacFormatButton_ = nullptr;
    QCheckBox* beepOnScanButton_ = nullptr;
    std::vector<SegmentedControl> preferedFormatControls_;
    QComboBox* iClassByteOrderButton_ = nullptr;
    QComboBox* hidProxByteOrderButton_ = nullptr;
    QComboBox* ioProxByteOrderButton_ = nullptr;
    QComboBox* othersByteOrderButton_ = nullptr;
    QPushButton* credentialTypesButton_ = nullptr;
    QPushButton* pacsProfilesButton_ = nullptr;
    QPushButton* facilityCodeButton_ = nullptr;
    QPointer<KN2CredentialTypesViewController> credentialTypes_;
    QPointer<KN2PacsProfileViewController> pacProfiles_;
    QPointer<KN2EditFacViewController> editFac_;
};

}  // namespace tovo
