#pragma once

#include "Tovo/Sources/Scans/NFCDataFormat.hpp"
#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <QPointer>

#include <memory>
#include <vector>

class QComboBox;
class QPushButton;
class QSpinBox;

namespace tovo {

class ContactlessCardsViewController;
class KarvoKT2Device;
namespace kt2 {
enum class CredentialType : int;
}

// The KT2 reader's options: the CSN and user-data posts, the byte order of
// NFC identifiers, the PACS credential the reader's data is read as, and the
// sheet that switches the reader's card technologies.
class KT2ViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "KT2";

    explicit KT2ViewController(QWidget* parent = nullptr);

    int viewHeight() const override { return 202; }
    std::optional<std::string> idDataName() const override { return "CSN"; }
    std::vector<DataType> supportedDataTypes() const override { return {DataType::userdata, DataType::ndef}; }
    void setupControls() override;
    void updateControls() override;
    void updateDevice() override;
    bool isDeviceOptionChanged() const override;

    static const std::vector<ScanDataFormat>& csnFormats();
    static const std::vector<ScanDataFormat>& userdataFormats();
    static const std::vector<kt2::CredentialType>& pacsTypes();
    static const std::vector<NFCDataFormat>& nfcDataFormats();

    // The user-data length being edited: the spin box's value.
    int userdataLength() const;
    void setUserdataLength(int length);

    QComboBox* nfcFormatButton() const { return nfcFormatButton_; }
    QComboBox* csnPostButton() const { return csnPostButton_; }
    QComboBox* pacsTypesButton() const { return pacsTypesButton_; }
    QComboBox* userdataPostButton() const { return userdataPostButton_; }
    QSpinBox* userdataLengthField() const { return userdataLengthField_; }
    QPushButton* contactlessCardsButton() const { return contactlessCardsButton_; }
    // The sheet the last selectContactlessCards() presented, while it is open.
    ContactlessCardsViewController* contactlessCardsSheet() const { return sheet_; }

public slots:
    void csnPostChanged();
    void userdataPostChanged();
    void selectContactlessCards();

private:
    std::shared_ptr<KarvoKT2Device> reader() const;

    QComboBox* nfcFormatButton_ = nullptr;
    QComboBox* csnPostButton_ = nullptr;
    QComboBox* pacsTypesButton_ = nullptr;
    QComboBox* userdataPostButton_ = nullptr;
    QSpinBox* userdataLengthField_ = nullptr;
    QPushButton* contactlessCardsButton_ = nullptr;
    QPointer<ContactlessCardsViewController> sheet_;
};

}  // namespace tovo
