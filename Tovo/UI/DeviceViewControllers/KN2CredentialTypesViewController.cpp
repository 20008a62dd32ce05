/*
 * Shows a switch per credential type and keeps the switches, the quick-select box and one working
 * set in step. The set is the source of truth: a toggled switch changes it through
 * setCredentialType, which then works out the matching quick-select item, while a quick choice
 * replaces the set and redraws the switches. The widgets are built once in the constructor, in the
 * order of the LF and HF type lists, and later calls find a switch by that same section and index.
 */
#include "Tovo/UI/DeviceViewControllers/KN2CredentialTypesViewController.hpp"

#include "Tovo/UI/DeviceViewControllers/CollectionViewHeader.hpp"
#include "Tovo/UI/DeviceViewControllers/CredentialTypesViewItem.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tovo {

namespace kn2_credential_types_view_controller_detail {
namespace {

constexpr int columns = 3;
constexpr int64_t firstHfCode = 0x80;

// Splits the full type list at firstHfCode: codes below 0x80 count as LF, 0x80 and above as HF. A
// type thus lands in exactly one of the two lists, and both keep the order of allCredentialTypes.
std::vector<kn2::CredentialType> typesWhere(bool lf) {
    std::vector<kn2::CredentialType> result;
    for (const auto type : kn2::allCredentialTypes()) {
        if ((static_cast<int64_t>(type) < firstHfCode) == lf) {
            result.push_back(type);
        }
    }
    return result;
}

}  // namespace
}  // namespace kn2_credential_types_view_controller_detail

KN2CredentialTypesViewController::KN2CredentialTypesViewController(QWidget* parent)
    : KN2OptionsViewController(parent) {
    namespace detail = kn2_credential_types_view_controller_detail;
    setWindowTitle(tr("Scanning credential types"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Select:"), this));
    popupButton_ = new QComboBox(this);
    // The item order must match the QuickSelect enum, since quickSelect and updateQuickSelect use
    // the bare index: "Custom" is mixed (0), "HF only" is hfOnly (4).
    popupButton_->addItems({tr("Custom"), tr("None"), tr("All"), tr("LF only"), tr("HF only")});
    top->addWidget(popupButton_);
    top->addStretch(1);
    layout->addLayout(top);

    collectionView_ = new QScrollArea(this);
    collectionView_->setWidgetResizable(true);
    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it and the items inside it.
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    grid->setVerticalSpacing(0);
    int row = 0;
    for (int section = 0; section < numberOfSections(); ++section) {
        auto* header = new CollectionViewHeader(content);
        header->labelField()->setText(section == 0 ? "LF Tags" : "HF Tags");
        grid->addWidget(header, row++, 0, 1, detail::columns);
        headers_.push_back(header);
        std::vector<CredentialTypesViewItem*> sectionItems;
        const auto& types = section == 0 ? lfTypes() : hfTypes();
        // Items are stored in list order, so items_[section][i] belongs to types[i]. reloadData
        // relies on this to pair a switch with its type.
        for (size_t i = 0; i < types.size(); ++i) {
            auto* made = new CredentialTypesViewItem(content);
            const auto name = kn2::description(types[i]);
            made->labelField()->setText(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
            // Fills left to right, then down: with 3 columns, item 4 goes to the section's second
            // row (4 / 3 = 1), middle column (4 % 3 = 1).
            grid->addWidget(made, row + static_cast<int>(i) / detail::columns, static_cast<int>(i) % detail::columns);
            sectionItems.push_back(made);
        }
        // Rounds up so that a partly filled last row still counts: 7 types take (7 + 2) / 3 = 3
        // rows, and the next header goes below them.
        row += (static_cast<int>(types.size()) + detail::columns - 1) / detail::columns;
        items_.push_back(std::move(sectionItems));
    }
    // The empty row after the last item takes the spare height, which keeps the rows above packed
    // together at the top.
    grid->setRowStretch(row, 1);
    collectionView_->setWidget(content);
    layout->addWidget(collectionView_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    closeButton_ = new QPushButton(tr("Close"), this);
    closeButton_->setDefault(true);
    bottom->addWidget(closeButton_);
    layout->addLayout(bottom);
    resize(560, 480);

    // The activated signal comes from a user's choice and not from setCurrentIndex, so
    // updateQuickSelect can move the box without setting off quickSelect.
    connect(popupButton_, &QComboBox::activated, this, &KN2CredentialTypesViewController::quickSelect);
    connect(closeButton_, &QPushButton::clicked, this, &KN2CredentialTypesViewController::dismissController);
    // Has to follow the loop that fills items_, because numberOfItems counts the built items and
    // would give 0 before it.
    reloadData();
    updateQuickSelect();
}

const std::vector<kn2::CredentialType>& KN2CredentialTypesViewController::lfTypes() {
    // Built on the first call and kept for the life of the program, so references and iterators
    // into the list stay valid.
    static const auto types = kn2_credential_types_view_controller_detail::typesWhere(true);
    return types;
}

const std::vector<kn2::CredentialType>& KN2CredentialTypesViewController::hfTypes() {
    static const auto types = kn2_credential_types_view_controller_detail::typesWhere(false);
    return types;
}

void KN2CredentialTypesViewController::setCredentialTypes(std::set<CredentialType> types) {
    credentialTypes_ = std::move(types);
    // While the sheet is on screen just the set is swapped: the switches stay as they are, and a
    // later toggle edits the new set. showEvent redraws from it the next time the sheet is shown.
    if (!isVisible()) {
        reloadData();
        updateQuickSelect();
    }
}

int KN2CredentialTypesViewController::numberOfItems(int section) const {
    // An unknown section counts as empty, which also makes item() return null for it instead of
    // indexing out of range.
    if (section < 0 || section >= static_cast<int>(items_.size())) {
        return 0;
    }
    return static_cast<int>(items_[static_cast<size_t>(section)].size());
}

CredentialTypesViewItem* KN2CredentialTypesViewController::item(int section, int index) const {
    if (index < 0 || index >= numberOfItems(section)) {
        return nullptr;
    }
    return items_[static_cast<size_t>(section)][static_cast<size_t>(index)];
}

CollectionViewHeader* KN2CredentialTypesViewController::header(int section) const {
    // Section 0 gives the LF header, and any other number the HF one.
    return headers_[section == 0 ? 0 : 1];
}

void KN2CredentialTypesViewController::reloadData() {
    for (int section = 0; section < numberOfSections(); ++section) {
        const auto& types = section == 0 ? lfTypes() : hfTypes();
        for (int i = 0; i < numberOfItems(section); ++i) {
            const auto type = types[static_cast<size_t>(i)];
            auto* shown = item(section, i);
            // Should setChecked fire an onChanged left from an earlier reload, that call writes
            // back the value just read, so the set does not change.
            shown->enabledSwitch()->setChecked(credentialTypes_.contains(type));
            // The type is captured by value because the loop variable is gone by the time the
            // switch is used.
            shown->onChanged = [this, type](bool enabled) { setCredentialType(type, enabled); };
        }
    }
}

void KN2CredentialTypesViewController::setCredentialType(CredentialType type, bool enabled) {
    if (enabled) {
        credentialTypes_.insert(type);
    } else {
        credentialTypes_.erase(type);
    }
    updateQuickSelect();
}

void KN2CredentialTypesViewController::quickSelect(int index) {
    switch (index) {
        case none: credentialTypes_.clear(); break;
        case all: credentialTypes_ = {kn2::allCredentialTypes().begin(), kn2::allCredentialTypes().end()}; break;
        case lfOnly: credentialTypes_ = {lfTypes().begin(), lfTypes().end()}; break;
        case hfOnly: credentialTypes_ = {hfTypes().begin(), hfTypes().end()}; break;
        // Choosing "Custom" names no particular set, so the current one stays and nothing is
        // redrawn.
        default: return;
    }
    reloadData();
}

// Derives the box's item from the set. With all LF types held and no HF type the result is lfOnly;
// take one LF type away from several and it becomes mixed. An empty set gives none.
void KN2CredentialTypesViewController::updateQuickSelect() {
    const auto held = [this](CredentialType type) { return credentialTypes_.contains(type); };
    const bool allLf = std::all_of(lfTypes().begin(), lfTypes().end(), held);
    const bool noLf = std::none_of(lfTypes().begin(), lfTypes().end(), held);
    const bool allHf = std::all_of(hfTypes().begin(), hfTypes().end(), held);
    const bool someHf = std::any_of(hfTypes().begin(), hfTypes().end(), held);
    int index = mixed;
    if (someHf) {
        index = allLf && allHf ? all : (noLf && allHf ? hfOnly : mixed);
    } else {
        index = noLf ? none : (allLf ? lfOnly : mixed);
    }
    popupButton_->setCurrentIndex(index);
}

// Redraws on each show, which picks up a set that was replaced while the sheet was visible.
void KN2CredentialTypesViewController::showEvent(QShowEvent* event) {
    KN2OptionsViewController::showEvent(event);
    reloadData();
    updateQuickSelect();
}

}  // namespace tovo
