/*
 * Puts the delegate between a selection command and the selection itself. The override works out
 * the selected row and the row the command aims at, asks the delegate about leaving and then about
 * entering, and calls the base class only when neither is refused.
 */
#include "Tovo/UI/DeviceListSelectionModel.hpp"

#include "Tovo/UI/TableListViewDelegate.hpp"

namespace tovo {

DeviceListSelectionModel::DeviceListSelectionModel(TableListViewDelegate* delegate, QObject* parent)
    : QItemSelectionModel(delegate, parent), delegate_(delegate) {}

void DeviceListSelectionModel::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) {
    if (programmatic_ || command == QItemSelectionModel::NoUpdate) {
        QItemSelectionModel::select(selection, command);
        return;
    }
    const auto selected = selectedRows();
    const long current = selected.isEmpty() ? -1 : selected.first().row();
    long target = -1;
    if (command.testFlag(QItemSelectionModel::Select) && !selection.isEmpty() && !selection.indexes().isEmpty()) {
        target = selection.indexes().first().row();
    }
    const bool clears = command.testFlag(QItemSelectionModel::Clear) || command.testFlag(QItemSelectionModel::Deselect);
    // Choosing the selected row again changes nothing, so nobody is asked.
    if (target >= 0 && target == current) {
        return;
    }
    if (target < 0 && !clears) {
        QItemSelectionModel::select(selection, command);
        return;
    }
    // Leaving first, as the platform asks: the owner may keep the selection
    // where it is.
    if (current >= 0 && !delegate_->selectionShouldChange()) {
        return;
    }
    // Going from row 2 to row 4 asks both questions; clearing row 2 leaves target at -1 and asks
    // only the first.
    if (target >= 0 && !delegate_->shouldSelectRow(target)) {
        return;
    }
    QItemSelectionModel::select(selection, command);
}

}  // namespace tovo
