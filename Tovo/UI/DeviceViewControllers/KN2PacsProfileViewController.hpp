#pragma once

// moc cannot read the C++23 headers behind the profile type.
#ifndef Q_MOC_RUN
#include "Tovo/Sources/Scans/PacsProfile.hpp"
#endif
#include "Tovo/UI/DeviceViewControllers/KN2OptionsViewController.hpp"

#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tovo {

class KN2EditPacProfileViewController;
class PacsProfileViewItem;

// The sheet of the KN2's PACS profiles: one item per profile; a click opens
// the profile editor, which also runs as a wizard from a scanned card. It
// edits a working list; the pane writes it on Apply.
class KN2PacsProfileViewController : public KN2OptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "KN2. Pacs profiles";
    static constexpr double highlightSeconds = 0.4;

    explicit KN2PacsProfileViewController(QWidget* parent = nullptr);


    const std::vector<PacsProfile>& pacsProfiles() const { return pacsProfiles_; }
    // Replaces the working list; a list on screen keeps what it shows.
    void setPacsProfiles(std::vector<PacsProfile> profiles);

    int numberOfItems() const { return static_cast<int>(items_.size()); }
    PacsProfileViewItem* item(int index) const;
    QScrollArea* collectionView() const { return collectionView_; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* wizardButton() const { return wizardButton_; }
    // The editor opened last, while it exists.
    KN2EditPacProfileViewController* editor() const { return editor_.data(); }

    void reloadData();
    // The user selected the item: its profile goes to the editor.
    void didSelectItem(int index);
    void resetToDefaults();
    void runWizard();
    void openProfileEditor(const std::optional<PacsProfile>& profile);
    // One profile per format: a listed format is replaced in place, a new
    // one goes to the end; the item flashes selected.
    void storeProfile(const PacsProfile& profile);

protected:
    void showEvent(QShowEvent* event) override;

private:
    PacsProfileViewItem* makeItem(const PacsProfile& profile);
    static void fill(PacsProfileViewItem& item, const PacsProfile& profile);

    std::vector<PacsProfile> pacsProfiles_ = PacsProfile::defaults();
    QScrollArea* collectionView_ = nullptr;
    QVBoxLayout* itemsLayout_ = nullptr;
    std::vector<PacsProfileViewItem*> items_;
    QPushButton* resetButton_ = nullptr;
    QPushButton* wizardButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPointer<KN2EditPacProfileViewController> editor_;
};

}  // namespace tovo
