#pragma once

#include "Tovo/Sources/Internal/KN2/KN2CredentialType.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2OptionsViewController.hpp"

#include <set>
#include <vector>

class QComboBox;
class QPushButton;
class QScrollArea;

namespace tovo {

class CollectionViewHeader;
class CredentialTypesViewItem;

// The sheet of the credential types the KN2 searches for: one switch per
// type, LF and HF in two sections, and a quick choice of none, all, LF only
// or HF only. It edits a working set; the pane writes it on Apply.
class KN2CredentialTypesViewController : public KN2OptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "KN2. Scanning credential types";
    using CredentialType = kn2::CredentialType;
    // Quick-select items by index.
    enum QuickSelect { mixed = 0, none = 1, all = 2, lfOnly = 3, hfOnly = 4 };

    explicit KN2CredentialTypesViewController(QWidget* parent = nullptr);

    const std::set<CredentialType>& credentialTypes() const { return credentialTypes_; }
    // Replaces the working set; a list on screen keeps what it shows.
    void setCredentialTypes(std::set<CredentialType> types);

    static const std::vector<CredentialType>& lfTypes();
    static const std::vector<CredentialType>& hfTypes();

    // Sections: 0 LF, 1 HF.
    int numberOfSections() const { return 2; }
    int numberOfItems(int section) const;
    CredentialTypesViewItem* item(int section, int index) const;
    CollectionViewHeader* header(int section) const;
    QComboBox* popupButton() const { return popupButton_; }
    QScrollArea* collectionView() const { return collectionView_; }

    void setCredentialType(CredentialType type, bool enabled);
    void quickSelect(int index);
    void updateQuickSelect();
    void reloadData();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::set<CredentialType> credentialTypes_;
    QScrollArea* collectionView_ = nullptr;
    QComboBox* popupButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    std::vector<CollectionViewHeader*> headers_;
    std::vector<std::vector<CredentialTypesViewItem*>> items_;
};

}  // namespace tovo
