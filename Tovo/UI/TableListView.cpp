/*
 * Shows each model row as a widget set on its index, while the item delegate paints nothing.
 * buildRowView asks the subclass for the widget through makeRowView and gives it its selection
 * state; refreshSelectionLook later brings the existing widgets in line with the selection model.
 * Rows are plain numbers, and -1 stands for no row.
 */
#include "Tovo/UI/TableListView.hpp"

#include "Tovo/UI/TableListRowView.hpp"

#include <QStyledItemDelegate>

namespace tovo {

namespace table_list_view_detail {
namespace {

// The rows draw themselves, selection included; the list only sizes them.
class RowSizer : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};

}  // namespace
}  // namespace table_list_view_detail

TableListView::TableListView(QWidget* parent) : QListView(parent) {
    setItemDelegate(new table_list_view_detail::RowSizer(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setUniformItemSizes(false);
    setSpacing(0);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
}

void TableListView::reloadRow(long row) {
    if (row < 0 || row >= numberOfRows()) {
        return;
    }
    // The new view goes in first; the size hint signal then makes the list ask the model for the
    // row's height again, as the new content may need another one.
    buildRowView(row);
    const auto index = model()->index(static_cast<int>(row), 0);
    emit model()->dataChanged(index, index, {Qt::SizeHintRole});
    refreshSelectionLook();
}

// A missing model counts as zero rows, so the range checks in the other methods also keep them
// from using a null model.
long TableListView::numberOfRows() const {
    return model() ? model()->rowCount() : 0;
}

long TableListView::selectedRow() const {
    const auto selected = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TableListView::scrollRowToVisible(long row) {
    if (row >= 0 && row < numberOfRows()) {
        scrollTo(model()->index(static_cast<int>(row), 0));
    }
}

long TableListView::rowAt(const QPoint& viewportPosition) const {
    const auto index = indexAt(viewportPosition);
    return index.isValid() ? index.row() : -1;
}

TableListRowView* TableListView::rowView(long row) const {
    if (row < 0 || row >= numberOfRows()) {
        return nullptr;
    }
    return qobject_cast<TableListRowView*>(indexWidget(model()->index(static_cast<int>(row), 0)));
}

QWidget* TableListView::cellView(long row) const {
    auto* view = rowView(row);
    return view ? view->cellView() : nullptr;
}

// The row must exist in the model, as there is no range check here: reloadRow and buildRowViews
// make sure of it. The list takes ownership of the new view and deletes the one it replaces; a
// null view just removes the old one.
void TableListView::buildRowView(long row) {
    const auto index = model()->index(static_cast<int>(row), 0);
    auto* view = makeRowView(row);
    setIndexWidget(index, view);
    if (view) {
        view->setSelected(selectedRow() == row);
    }
}

void TableListView::buildRowViews() {
    for (long each = 0; each < numberOfRows(); ++each) {
        buildRowView(each);
    }
}

void TableListView::refreshSelectionLook() {
    // With nothing selected this is -1, which equals no row, so every row view is cleared.
    const long selected = selectedRow();
    for (long each = 0; each < numberOfRows(); ++each) {
        if (auto* view = rowView(each)) {
            view->setSelected(each == selected);
        }
    }
}

}  // namespace tovo
