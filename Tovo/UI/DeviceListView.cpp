#include "Tovo/UI/DeviceListView.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Tovo/UI/DefaultGroupView.hpp"
#include "Tovo/UI/DefaultItemView.hpp"
#include "Tovo/UI/DeviceListSelectionModel.hpp"
#include "Tovo/UI/TableListRowView.hpp"
#include "Tovo/UI/TableListViewDelegate.hpp"

#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <algorithm>

namespace tovo {

namespace device_list_view_detail {
namespace {

// The rows draw themselves, selection included; the list only sizes them.
class RowSizer : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};

}  // namespace
}  // namespace device_list_view_detail

DeviceListView::DeviceListView(QWidget* parent) : QListView(parent) {
    viewForGroupBlock = [](Label group) { return new DefaultGroupView(description(group)); };
    viewForItemBlock = [](const Identifier& identifier, Label) { return new DefaultItemView(identifier.description()); };
    shoudSelectItemBlock = [](const Identifier&, Label) { return true; };
    onSelectItemBlock = [](const Identifier&, Label) {};
    shoudDeselectItemBlock = [](const Identifier&, Label) { return true; };
    onDeselectItemBlock = [](const Identifier&, Label) {};

    delegateObject_ = new TableListViewDelegate(this);
    delegateObject_->tableListView = this;
    setModel(delegateObject_);
    selection_ = new DeviceListSelectionModel(delegateObject_, this);
    setSelectionModel(selection_);
    setItemDelegate(new device_list_view_detail::RowSizer(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setUniformItemSizes(false);
    setSpacing(0);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    connect(selection_, &QItemSelectionModel::selectionChanged, this, [this] {
        refreshSelectionLook();
        // Rows coming and going move the selection with them; that is no
        // change the owner hears about.
        if (!changingRows_) {
            delegateObject_->selectionDidChange();
        }
    });
    buildRowViews();
}

DeviceListView::~DeviceListView() {
    // Blocks and the delegate must not run while the view is taken apart.
    delegateObject_->tableListView = nullptr;
    disconnect(selection_, nullptr, this, nullptr);
}

void DeviceListView::setItems(std::vector<Identifier> items, Label group) {
    rows_.setItems(std::move(items), group);
    reloadData();
}

void DeviceListView::add(const Identifier& item, Label group, bool select) {
    const auto& groups = rows_.groups();
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
        return;
    }
    // The new row goes at the end of its group.
    long insertAt = 0;
    for (auto each : groups) {
        insertAt += 1 + static_cast<long>(rows_.itemsOf(each).size());
        if (each == group) {
            break;
        }
    }
    changingRows_ = true;
    delegateObject_->beginInsertRows(QModelIndex(), static_cast<int>(insertAt), static_cast<int>(insertAt));
    rows_.append(item, group);
    delegateObject_->endInsertRows();
    changingRows_ = false;
    // The selected row moved with the rows below the new one.
    delegateObject_->oldSelectedRow = selectedRow();
    kx::kxlog("[tovo] self.items = " + rows_.description());
    auto found = row(item);
    if (!found) {
        return;
    }
    kx::kxlog("[tovo] index of " + item.description() + " = " + std::to_string(*found));
    buildRowView(insertAt);
    if (select) {
        scrollRowToVisible(*found);
        selectRow(*found);
    }
}

void DeviceListView::removeItems(const std::vector<std::pair<Identifier, Label>>& items) {
    std::vector<std::pair<long, std::pair<Identifier, Label>>> noted;
    for (const auto& item : items) {
        if (auto at = row(item.first)) {
            noted.push_back({*at, item});
        }
    }
    std::sort(noted.begin(), noted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    changingRows_ = true;
    for (const auto& [at, item] : noted) {
        delegateObject_->beginRemoveRows(QModelIndex(), static_cast<int>(at), static_cast<int>(at));
        rows_.remove(item.first, item.second);
        delegateObject_->endRemoveRows();
    }
    changingRows_ = false;
    delegateObject_->oldSelectedRow = selectedRow();
}

std::optional<long> DeviceListView::row(const Identifier& identifier) const {
    return rows_.row(identifier);
}

void DeviceListView::reloadData() {
    if (selectedRow() >= 0) {
        // Cleared against the contents it was made on, so the owner hears
        // which item was left.
        selection_->programmatic([this] { selection_->clearSelection(); });
    }
    changingRows_ = true;
    delegateObject_->beginResetModel();
    delegateObject_->endResetModel();
    changingRows_ = false;
    delegateObject_->oldSelectedRow = -1;
    buildRowViews();
}

void DeviceListView::reloadRow(long row) {
    if (row < 0 || row >= numberOfRows()) {
        return;
    }
    buildRowView(row);
    const auto index = delegateObject_->index(static_cast<int>(row));
    emit delegateObject_->dataChanged(index, index, {Qt::SizeHintRole});
    refreshSelectionLook();
}

long DeviceListView::numberOfRows() const {
    return delegateObject_->rowCount();
}

long DeviceListView::selectedRow() const {
    const auto selected = selection_->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void DeviceListView::selectRow(long row) {
    if (row < 0 || row >= numberOfRows()) {
        return;
    }
    selection_->programmatic([&] {
        selection_->select(delegateObject_->index(static_cast<int>(row)), QItemSelectionModel::ClearAndSelect);
    });
}

void DeviceListView::scrollRowToVisible(long row) {
    if (row >= 0 && row < numberOfRows()) {
        scrollTo(delegateObject_->index(static_cast<int>(row)));
    }
}

long DeviceListView::rowAt(const QPoint& viewportPosition) const {
    const auto index = indexAt(viewportPosition);
    return index.isValid() ? index.row() : -1;
}

void DeviceListView::rightMouseDown(const QPoint& viewportPosition) {
    const long at = rowAt(viewportPosition);
    kx::kxlog("[tovo] row = " + std::to_string(at));
    if (!rightMouseDownBlock) {
        return;
    }
    const QPoint global = viewport()->mapToGlobal(viewportPosition);
    if (at >= 0 && at < numberOfRows()) {
        if (auto resolved = rows_.resolve(at)) {
            rightMouseDownBlock(resolved->item, resolved->group, global);
            return;
        }
    }
    rightMouseDownBlock(std::nullopt, std::nullopt, global);
}

TableListRowView* DeviceListView::rowView(long row) const {
    if (row < 0 || row >= numberOfRows()) {
        return nullptr;
    }
    return qobject_cast<TableListRowView*>(indexWidget(delegateObject_->index(static_cast<int>(row))));
}

QWidget* DeviceListView::cellView(long row) const {
    auto* view = rowView(row);
    return view ? view->cellView() : nullptr;
}

void DeviceListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        rightMouseDown(event->position().toPoint());
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void DeviceListView::buildRowView(long row) {
    const auto index = delegateObject_->index(static_cast<int>(row));
    auto* rowView = delegateObject_->rowViewForRow(row);
    setIndexWidget(index, rowView);
    if (rowView) {
        rowView->setSelected(selectedRow() == row);
    }
}

void DeviceListView::buildRowViews() {
    for (long each = 0; each < numberOfRows(); ++each) {
        buildRowView(each);
    }
}

void DeviceListView::refreshSelectionLook() {
    const long selected = selectedRow();
    for (long each = 0; each < numberOfRows(); ++each) {
        if (auto* view = rowView(each)) {
            view->setSelected(each == selected);
        }
    }
}

}  // namespace tovo
