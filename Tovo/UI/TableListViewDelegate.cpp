/*
 * Answers the list's questions by resolving a row number, at each call, to a group and, for item
 * rows, an item. No rows are cached here, so the answers follow the list's current rows. Views,
 * heights and selection rules come from the list's optional callbacks, with a default where one is
 * unset. The one state kept between calls is oldSelectedRow, which lets selectionDidChange tell
 * the row that was left from the one chosen.
 */
#include "Tovo/UI/TableListViewDelegate.hpp"

#include "Tovo/UI/DeviceListView.hpp"
#include "Tovo/UI/TableListRowView.hpp"

#include <QSize>

namespace tovo {

TableListViewDelegate::TableListViewDelegate(QObject* parent) : QAbstractListModel(parent) {}

int TableListViewDelegate::rowCount(const QModelIndex& parent) const {
    // A valid parent means a question about the children of a row, and a flat list has none.
    if (parent.isValid() || !tableListView) {
        return 0;
    }
    return static_cast<int>(tableListView->rows().rowCount());
}

QVariant TableListViewDelegate::data(const QModelIndex& index, int role) const {
    if (!tableListView || !index.isValid()) {
        return {};
    }
    if (role == Qt::SizeHintRole) {
        // The fraction of a height is cut off, so 24.9 becomes 24.
        return QSize(0, static_cast<int>(heightOfRow(index.row())));
    }
    if (role == Qt::AccessibleTextRole) {
        auto resolved = tableListView->rows().resolve(index.row());
        if (!resolved) {
            return {};
        }
        return QString::fromStdString(resolved->item ? resolved->item->description() : description(resolved->group));
    }
    return {};
}

Qt::ItemFlags TableListViewDelegate::flags(const QModelIndex& index) const {
    if (!tableListView || !index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Group rows stay enabled but lack the selectable flag, so the view's selection passes over
    // them.
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    auto resolved = tableListView->rows().resolve(index.row());
    if (resolved && !resolved->isGroupRow()) {
        flags |= Qt::ItemIsSelectable;
    }
    return flags;
}

QWidget* TableListViewDelegate::viewForRow(long row) const {
    if (!tableListView) {
        return nullptr;
    }
    auto resolved = tableListView->rows().resolve(row);
    if (!resolved) {
        return nullptr;
    }
    if (resolved->item) {
        return tableListView->viewForItemBlock ? tableListView->viewForItemBlock(*resolved->item, resolved->group)
                                               : nullptr;
    }
    return tableListView->viewForGroupBlock ? tableListView->viewForGroupBlock(resolved->group) : nullptr;
}

TableListRowView* TableListViewDelegate::rowViewForRow(long row) const {
    if (!tableListView) {
        return nullptr;
    }
    auto resolved = tableListView->rows().resolve(row);
    if (!resolved) {
        return nullptr;
    }
    // The cell may be null when the list has no callback for this kind of row; the row view is
    // still made, so the row keeps its place and style.
    auto* rowView = new TableListRowView(viewForRow(row));
    rowView->setGroupRowStyle(resolved->isGroupRow());
    return rowView;
}

double TableListViewDelegate::heightOfRow(long row) const {
    if (!tableListView) {
        return 0;
    }
    auto resolved = tableListView->rows().resolve(row);
    if (!resolved) {
        return 0;
    }
    if (resolved->item) {
        return tableListView->heightForItem ? tableListView->heightForItem(*resolved->item, resolved->group)
                                            : tableListView->defaultHeight;
    }
    return tableListView->heightForGroup ? tableListView->heightForGroup(resolved->group)
                                         : tableListView->defaultHeight;
}

bool TableListViewDelegate::shouldSelectRow(long row) const {
    if (!tableListView) {
        return false;
    }
    auto resolved = tableListView->rows().resolve(row);
    if (!resolved || !resolved->item) {
        return false;
    }
    return tableListView->shoudSelectItemBlock ? tableListView->shoudSelectItemBlock(*resolved->item, resolved->group)
                                               : true;
}

// Asks about the item being left, not the one being chosen. Where no item is selected, or there is
// no list, nothing can object and the answer is true.
bool TableListViewDelegate::selectionShouldChange() const {
    if (!tableListView) {
        return true;
    }
    auto resolved = tableListView->rows().resolve(tableListView->selectedRow());
    if (!resolved || !resolved->item) {
        return true;
    }
    return tableListView->shoudDeselectItemBlock
               ? tableListView->shoudDeselectItemBlock(*resolved->item, resolved->group)
               : true;
}

// Reports the item left before the item chosen. Going from row 2 to row 5 calls the deselect
// callback for row 2, stores 5, then calls the select callback for row 5. Clearing the selection
// afterwards reports row 5 as left and stores -1, with no select callback.
void TableListViewDelegate::selectionDidChange() {
    if (!tableListView) {
        return;
    }
    // Resolved against the current rows: the item that was left, if it is
    // still listed there.
    if (oldSelectedRow >= 0) {
        auto left = tableListView->rows().resolve(oldSelectedRow);
        if (left && left->item && tableListView->onDeselectItemBlock) {
            tableListView->onDeselectItemBlock(*left->item, left->group);
        }
    }
    // The deselect callback may have destroyed the list, in which case the QPointer is null by
    // now.
    if (!tableListView) {
        return;
    }
    // Stored before the select callback runs, so a selection change made inside that callback
    // already finds the new row as the one to leave.
    oldSelectedRow = tableListView->selectedRow();
    if (oldSelectedRow >= 0) {
        auto chosen = tableListView->rows().resolve(oldSelectedRow);
        if (chosen && chosen->item && tableListView->onSelectItemBlock) {
            tableListView->onSelectItemBlock(*chosen->item, chosen->group);
        }
    }
}

}  // namespace tovo
