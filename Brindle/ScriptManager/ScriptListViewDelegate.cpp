/*
 * Answers the list widget's questions about row count, text, height, flags and row views, and
 * turns selection changes into deselect and select callbacks. The rows are not cached: a row
 * number is resolved through tableListView at every question, and that view also holds the
 * callbacks and the default height. What is remembered between calls is the selection, so
 * selectionDidChange can tell the owner which script was left even after rows have moved.
 */
#include "Brindle/ScriptManager/ScriptListViewDelegate.hpp"

#include "Brindle/ScriptManager/Script.hpp"
#include "Brindle/ScriptManager/ScriptListView.hpp"
#include "Tovo/UI/TableListRowView.hpp"

#include <QSize>

namespace brindle {

ScriptListViewDelegate::ScriptListViewDelegate(QObject* parent) : QAbstractListModel(parent) {}

int ScriptListViewDelegate::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, being a row itself, has no children.
    if (parent.isValid() || !tableListView) {
        return 0;
    }
    return static_cast<int>(tableListView->rows().count());
}

QVariant ScriptListViewDelegate::data(const QModelIndex& index, int role) const {
    if (!tableListView || !index.isValid()) {
        return {};
    }
    auto row = tableListView->item(index.row());
    if (!row) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return row->isHeader() ? QString::fromStdString(description(row->group))
                               : QString::fromStdString(row->script->name());
    }
    if (role == Qt::SizeHintRole) {
        // The width stays 0, so only the height says anything; the cast drops fractions, 22.5
        // becoming 22.
        return QSize(0, static_cast<int>(heightOfRow(index.row())));
    }
    return {};
}

Qt::ItemFlags ScriptListViewDelegate::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return shouldSelectRow(index.row()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

tovo::TableListRowView* ScriptListViewDelegate::rowViewForRow(long row) const {
    if (!tableListView) {
        return nullptr;
    }
    auto resolved = tableListView->item(row);
    if (!resolved) {
        return nullptr;
    }
    QWidget* cell = nullptr;
    if (resolved->isHeader()) {
        cell = tableListView->viewForGroupBlock ? tableListView->viewForGroupBlock(resolved->group) : nullptr;
    } else {
        cell = tableListView->viewForItemBlock ? tableListView->viewForItemBlock(resolved->script, resolved->group)
                                               : nullptr;
    }
    auto* view = new tovo::TableListRowView(cell);
    view->setGroupRowStyle(resolved->isHeader());
    return view;
}

double ScriptListViewDelegate::heightOfRow(long row) const {
    if (!tableListView) {
        return 0;
    }
    auto resolved = tableListView->item(row);
    if (!resolved) {
        return 0;
    }
    if (resolved->isHeader()) {
        return tableListView->heightForGroup ? tableListView->heightForGroup(resolved->group)
                                             : tableListView->defaultHeight;
    }
    return tableListView->heightForItem ? tableListView->heightForItem(resolved->script, resolved->group)
                                        : tableListView->defaultHeight;
}

bool ScriptListViewDelegate::shouldSelectRow(long row) const {
    if (!tableListView) {
        return false;
    }
    auto resolved = tableListView->item(row);
    if (!resolved || resolved->isHeader()) {
        return false;
    }
    // An unset block means that every script row may be selected; headers were already refused
    // above.
    return !tableListView->shoudSelectItemBlock || tableListView->shoudSelectItemBlock(resolved->script, resolved->group);
}

void ScriptListViewDelegate::selectionDidChange() {
    if (!tableListView) {
        return;
    }
    if (auto previous = selectedScript_) {
        // The list's own object of that name when it still shows one, else
        // the one that was selected (a deleted script).
        auto current = tableListView->rows().find(previous->name());
        auto script = current ? current->script : previous;
        auto group = current ? current->group : selectedGroup_;
        // Cleared before the callback, so a selection change made inside it does not report the
        // same deselect twice; the local copies keep the script alive meanwhile.
        selectedScript_.reset();
        if (tableListView->onDeselectItemBlock) {
            tableListView->onDeselectItemBlock(script, group);
        }
    }
    // The callback can have destroyed the list, which nulls the QPointer.
    if (!tableListView) {
        return;
    }
    oldSelectedRow = tableListView->selectedRow();
    // Read after the deselect callback, so rows it moved are seen where they are now. Going from A
    // to B reports deselect A, then select B; clearing the selection reports only the deselect.
    rememberSelection();
    if (selectedScript_ && tableListView->onSelectItemBlock) {
        tableListView->onSelectItemBlock(selectedScript_, selectedGroup_);
    }
}

void ScriptListViewDelegate::rememberSelection() {
    // selectedGroup_ has meaning only while selectedScript_ is set; it keeps its old value when
    // nothing is selected.
    selectedScript_.reset();
    if (!tableListView) {
        return;
    }
    auto resolved = tableListView->item(tableListView->selectedRow());
    if (resolved && !resolved->isHeader()) {
        selectedScript_ = resolved->script;
        selectedGroup_ = resolved->group;
    }
}

}  // namespace brindle
