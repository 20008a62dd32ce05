/*
 * Shows PACS profiles as a column of clickable items and edits a copy of the list. items_ holds
 * the widgets in the order of pacsProfiles_, so an index found in one is used in the other. The
 * two can drift apart when the list is replaced on screen, and reloadData() brings them together
 * again. A click or the wizard button opens a new editor, whose onSave leads back to
 * storeProfile(), where list and item change together.
 */
#include "Tovo/UI/DeviceViewControllers/KN2PacsProfileViewController.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2EditPacProfileViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/PacsProfileViewItem.hpp"
#include "Tovo/UI/TovoStoryboard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tovo {

KN2PacsProfileViewController::KN2PacsProfileViewController(QWidget* parent) : KN2OptionsViewController(parent) {
    setWindowTitle(tr("PACS profiles"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Where the badge number lies in a credential of each bit count:"), this));
    collectionView_ = new QScrollArea(this);
    collectionView_->setWidgetResizable(true);
    auto* content = new QWidget;
    itemsLayout_ = new QVBoxLayout(content);
    itemsLayout_->setContentsMargins(0, 0, 0, 0);
    itemsLayout_->setSpacing(0);
    // The stretch stays the last entry of the layout: it pushes the items to the top, and
    // makeItem() counts on it when it inserts at count() - 1.
    itemsLayout_->addStretch(1);
    collectionView_->setWidget(content);
    layout->addWidget(collectionView_, 1);

    auto* bottom = new QHBoxLayout;
    resetButton_ = new QPushButton(tr("Reset to Defaults"), this);
    wizardButton_ = new QPushButton(tr("Add from Card..."), this);
    closeButton_ = new QPushButton(tr("Close"), this);
    closeButton_->setDefault(true);
    bottom->addWidget(resetButton_);
    bottom->addWidget(wizardButton_);
    bottom->addStretch(1);
    bottom->addWidget(closeButton_);
    layout->addLayout(bottom);
    resize(380, 440);

    connect(resetButton_, &QPushButton::clicked, this, &KN2PacsProfileViewController::resetToDefaults);
    connect(wizardButton_, &QPushButton::clicked, this, &KN2PacsProfileViewController::runWizard);
    connect(closeButton_, &QPushButton::clicked, this, &KN2PacsProfileViewController::dismissController);
    // pacsProfiles_ already holds the defaults from its member initializer, so a new sheet lists
    // those until setPacsProfiles() is called.
    reloadData();
}

void KN2PacsProfileViewController::setPacsProfiles(std::vector<PacsProfile> profiles) {
    pacsProfiles_ = std::move(profiles);
    if (!isVisible()) {
        reloadData();
    }
}

PacsProfileViewItem* KN2PacsProfileViewController::item(int index) const {
    // With 3 items, 0 to 2 are valid; -1 and 3 give null.
    if (index < 0 || index >= numberOfItems()) {
        return nullptr;
    }
    return items_[static_cast<size_t>(index)];
}

void KN2PacsProfileViewController::fill(PacsProfileViewItem& item, const PacsProfile& profile) {
    item.labelField()->setText(QString::fromStdString(profile.description()));
    item.detailsField()->setText(QString::fromStdString(profile.details()));
}

PacsProfileViewItem* KN2PacsProfileViewController::makeItem(const PacsProfile& profile) {
    auto* made = new PacsProfileViewItem(collectionView_->widget());
    fill(*made, profile);
    made->onClick = [this, made] {
        // The position is looked up at the click instead of being captured, so it stays right
        // however the list has grown or been rebuilt since the item was made.
        const auto found = std::find(items_.begin(), items_.end(), made);
        if (found != items_.end()) {
            didSelectItem(static_cast<int>(found - items_.begin()));
        }
    };
    // Before the closing stretch.
    itemsLayout_->insertWidget(itemsLayout_->count() - 1, made);
    // A list on screen shows a new item at once, not after the next event.
    made->show();
    return made;
}

void KN2PacsProfileViewController::reloadData() {
    for (auto* old : items_) {
        // Deleting a widget also takes it out of its layout, so afterwards the stretch is alone
        // again and the next item goes in at 0.
        delete old;
    }
    items_.clear();
    for (const auto& profile : pacsProfiles_) {
        items_.push_back(makeItem(profile));
    }
}

void KN2PacsProfileViewController::didSelectItem(int index) {
    auto* selected = item(index);
    // A list on screen keeps its items when the working list is replaced
    // under it (a Discard while the sheet is open), so the two can differ.
    if (!selected || static_cast<size_t>(index) >= pacsProfiles_.size()) {
        return;
    }
    selected->setSelected(true);
    openProfileEditor(pacsProfiles_[static_cast<size_t>(index)]);
    selected->setSelected(false);
}

void KN2PacsProfileViewController::resetToDefaults() {
    // Assigned directly because setPacsProfiles() would leave a visible list unchanged, and the
    // reset is clicked while the list is on screen.
    pacsProfiles_ = PacsProfile::defaults();
    reloadData();
}

void KN2PacsProfileViewController::runWizard() {
    openProfileEditor(std::nullopt);
}

void KN2PacsProfileViewController::openProfileEditor(const std::optional<PacsProfile>& profile) {
    auto made = TovoStoryboard::instantiate<KN2EditPacProfileViewController>(
        KN2EditPacProfileViewController::sceneIdentifier);
    // From here no smart pointer owns the editor; presentAsSheet() makes it a child of this sheet,
    // and closing it schedules its deletion.
    auto* opened = made.release();
    // Manager and device are handed over before the profile is loaded and before the editor's show
    // event, which is where a sheet looks up the manager to observe.
    opened->setManager(manager());
    opened->setDevice(device());
    opened->loadProfile(profile);
    QPointer<KN2PacsProfileViewController> self(this);
    opened->onSave = [self](const PacsProfile& saved) {
        if (self) {
            self->storeProfile(saved);
        }
    };
    // Made anew for every opening: gone once it is closed.
    connect(opened, &QDialog::finished, opened, &QObject::deleteLater);
    editor_ = opened;
    opened->presentAsSheet(this);
}

void KN2PacsProfileViewController::storeProfile(const PacsProfile& profile) {
    // After a replacement under an open sheet the counts can differ, and a position found in
    // pacsProfiles_ could then lie outside items_.
    if (items_.size() != pacsProfiles_.size()) {
        reloadData();
    }
    const auto found = std::find_if(pacsProfiles_.begin(), pacsProfiles_.end(),
                                    [&](const PacsProfile& listed) { return listed.format() == profile.format(); });
    PacsProfileViewItem* shown = nullptr;
    if (found != pacsProfiles_.end()) {
        *found = profile;
        shown = items_[static_cast<size_t>(found - pacsProfiles_.begin())];
        fill(*shown, profile);
    } else {
        pacsProfiles_.push_back(profile);
        shown = makeItem(profile);
        items_.push_back(shown);
    }
    shown->setSelected(true);
    // Half the viewport as margin, 150 for a height of 300, scrolls the item towards the middle
    // instead of just inside the edge.
    const int margin = collectionView_->viewport()->height() / 2;
    collectionView_->ensureWidgetVisible(shown, 0, margin);
    // The item may be deleted by reloadData() before the delay of 0.4 seconds is over; the guarded
    // pointer is then null.
    QPointer<PacsProfileViewItem> flashed(shown);
    carrowin::after(platform::DispatchQueue::main(), highlightSeconds, [flashed] {
        if (flashed) {
            flashed->setSelected(false);
        }
    });
}

void KN2PacsProfileViewController::showEvent(QShowEvent* event) {
    KN2OptionsViewController::showEvent(event);
    // A list replaced while the sheet was open left the old items standing; showing the sheet
    // again rebuilds them from the working list.
    reloadData();
}

}  // namespace tovo
