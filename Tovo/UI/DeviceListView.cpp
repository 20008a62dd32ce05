#include "Tovo/UI/DeviceListView.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Tovo/UI/DefaultGroupView.hpp"
#include "Tovo/UI/DefaultItemView.hpp"
#include "Tovo/UI/DeviceListSelectionModel.hpp"
#include "Tovo/UI/TableListRowView.hpp"
#include "Tovo/UI/TableListViewDelegate.hpp"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace tovo {

DeviceListView::DeviceListView(QWidget* parent) : TableListView(parent) {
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
    connect(selection_, &QItemSelectionModel::selectionChanged, this, [this] {
        refreshSelectionLook();
        // Rows coming and going move the selection with them; that is no
        // change the owner hears about.
        if (!changingRows_) {
            delegateObject_->selectionDidChange();
        }
    });
    // The menus open from the mouse and key events themselves: a context
    // menu event that the desktop sends for the menu key as well would open
    // the menu a second time.
    setContextMenuPolicy(Qt::PreventContextMenu);
    buildRowViews();
}

DeviceListView::~DeviceListView() {
    // Blocks and the delegate must not run while the view is taken apart.
    delegateObject_->tableListView = nullptr;
    disconnect(selection_, nullptr, this, nullptr);
}

void DeviceListView::setItems(std::vector<Identifier> items, Label group) {
    auto kept = selectedItemRow();
    if (kept && kept->group == group && std::find(items.begin(), items.end(), *kept->item) == items.end()) {
        // Cleared against the contents it was made on, so the owner hears
        // which item was left.
        selection_->programmatic([this] { selection_->clearSelection(); });
        kept.reset();
    }
    rows_.setItems(std::move(items), group);
    reload(kept);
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
    // Where the view moves the selection as rows go is no choice of the
    // user's: it is not asked about.
    selection_->programmatic([&] {
        for (const auto& [at, item] : noted) {
            delegateObject_->beginRemoveRows(QModelIndex(), static_cast<int>(at), static_cast<int>(at));
            rows_.remove(item.first, item.second);
            delegateObject_->endRemoveRows();
        }
    });
    changingRows_ = false;
    delegateObject_->oldSelectedRow = selectedRow();
}

std::optional<long> DeviceListView::row(const Identifier& identifier) const {
    return rows_.row(identifier);
}

void DeviceListView::reloadData() {
    reload(selectedItemRow());
}

std::optional<DeviceListRows::Row> DeviceListView::selectedItemRow() const {
    const long selected = selectedRow();
    if (selected < 0) {
        return std::nullopt;
    }
    auto resolved = rows_.resolve(selected);
    return resolved && resolved->item ? resolved : std::nullopt;
}

void DeviceListView::reload(const std::optional<DeviceListRows::Row>& kept) {
    // A reload is no selection change: the item selected before stays
    // selected wherever its row went, and the owner hears nothing of it.
    // Rows arriving while the user clicks must not take the click away.
    std::optional<long> keptRow;
    if (kept) {
        if (auto at = row(*kept->item); at && rows_.resolve(*at) && rows_.resolve(*at)->group == kept->group) {
            keptRow = at;
        }
    }
    if (selectedRow() >= 0 && !keptRow) {
        selection_->programmatic([this] { selection_->clearSelection(); });
    }
    changingRows_ = true;
    delegateObject_->beginResetModel();
    delegateObject_->endResetModel();
    if (keptRow) {
        selection_->programmatic([&] {
            selection_->select(delegateObject_->index(static_cast<int>(*keptRow)), QItemSelectionModel::ClearAndSelect);
        });
        selection_->setCurrentIndex(delegateObject_->index(static_cast<int>(*keptRow)), QItemSelectionModel::NoUpdate);
    }
    changingRows_ = false;
    delegateObject_->oldSelectedRow = keptRow.value_or(-1);
    buildRowViews();
}

void DeviceListView::selectRow(long row) {
    if (row < 0 || row >= numberOfRows()) {
        return;
    }
    selection_->programmatic([&] {
        selection_->select(delegateObject_->index(static_cast<int>(row)), QItemSelectionModel::ClearAndSelect);
    });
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

void DeviceListView::contextMenuFromKeyboard() {
    const auto selected = selectedItemRow();
    if (!selected || !rightMouseDownBlock) {
        return;
    }
    const auto index = delegateObject_->index(static_cast<int>(selectedRow()));
    scrollTo(index);
    const QRect rect = visualRect(index);
    rightMouseDownBlock(selected->item, selected->group,
                        viewport()->mapToGlobal(QPoint(rect.left() + rect.height() / 2, rect.bottom())));
}

void DeviceListView::keyPressEvent(QKeyEvent* event) {
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        contextMenuFromKeyboard();
        event->accept();
        return;
    }
    TableListView::keyPressEvent(event);
}

void DeviceListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        rightMouseDown(event->position().toPoint());
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

TableListRowView* DeviceListView::makeRowView(long row) const {
    return delegateObject_->rowViewForRow(row);
}

}  // namespace tovo
