/*
 * Keeps the rows, the Qt model and the selection in step, and passes clicks and selection changes
 * on to the owner's blocks. User-made selection changes arrive through the selection model's
 * signal, which may veto them and then lets the delegate report them. While the list changes its
 * own rows, changingRows_ silences that handler, and the changing method reports or records the
 * final selection itself. Mouse input reaches the same actions whether it lands on the list or on
 * a row's name field.
 */
#include "Brindle/ScriptManager/ScriptListView.hpp"

#include "Brindle/ScriptManager/Script.hpp"
#include "Brindle/ScriptManager/ScriptItemView.hpp"
#include "Brindle/ScriptManager/ScriptListViewDelegate.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Tovo/UI/DefaultGroupView.hpp"
#include "Tovo/UI/TableListRowView.hpp"

#include <QLineEdit>
#include <QMouseEvent>

namespace brindle {

ScriptListView::ScriptListView(QWidget* parent) : tovo::TableListView(parent) {
    viewForGroupBlock = [](Label group) { return new tovo::DefaultGroupView(description(group)); };
    // The store is looked up when a row is built, so setStore has to come before setItems. A row
    // built without a store gets no check mark and cannot rename.
    viewForItemBlock = [this](const ScriptPtr& script, Label) {
        auto* view = new ScriptItemView(script, store());
        // A click into a user script's name also selects its row.
        view->textField()->installEventFilter(this);
        // The block is tested when the signal arrives, so the owner may set or replace it after
        // the rows exist.
        connect(view, &ScriptItemView::renamed, this, [this](const ScriptPtr& renamed) {
            if (renamedItemBlock) {
                renamedItemBlock(renamed);
            }
        });
        return view;
    };
    shoudSelectItemBlock = [](const ScriptPtr&, Label) { return true; };
    onSelectItemBlock = [](const ScriptPtr&, Label) {};
    shoudDeselectItemBlock = [](const ScriptPtr&, Label) { return true; };
    onDeselectItemBlock = [](const ScriptPtr&, Label) {};
    shoudEditItemBlock = [](const ScriptPtr&, Label) { return false; };
    doubleClickedItemBlock = [](const ScriptPtr&, Label) {};

    delegateObject_ = new ScriptListViewDelegate(this);
    delegateObject_->tableListView = this;
    setModel(delegateObject_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Connected after setModel, because setModel gives the view a new selection model and a
    // connection to the earlier one would hear nothing.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        refreshSelectionLook();
        if (!changingRows_) {
            // The selection may leave a row only when the row agrees.
            auto left = delegateObject_->selectedScript();
            if (left && shoudDeselectItemBlock) {
                auto current = rows_.find(left->name());
                if (current && !shoudDeselectItemBlock(current->script, current->group)) {
                    if (auto at = rows_.row(*current->script)) {
                        // Putting the old selection back changes the selection again. Without the
                        // flag this handler would run inside itself and ask the owner a second
                        // time.
                        changingRows_ = true;
                        selectionModel()->select(delegateObject_->index(static_cast<int>(*at)),
                                                 QItemSelectionModel::ClearAndSelect);
                        changingRows_ = false;
                        refreshSelectionLook();
                        return;
                    }
                }
            }
            delegateObject_->selectionDidChange();
        }
    });
}

ScriptListView::~ScriptListView() {
    // The delegate is a child object and outlives this destructor's body, as does the selection
    // model. Both are cut off here, before rows_ and the blocks are destroyed.
    delegateObject_->tableListView = nullptr;
    disconnect(selectionModel(), nullptr, this, nullptr);
}

void ScriptListView::setItems(std::vector<ScriptPtr> scripts, Label group) {
    rows_.setItems(std::move(scripts), group);
    reloadData();
}

void ScriptListView::remove(const Script& script) {
    auto at = rows_.row(script);
    if (!at || *at < 0) {
        return;
    }
    auto resolved = rows_.item(*at);
    if (!resolved || resolved->isHeader()) {
        return;
    }
    const auto& list = rows_.items(resolved->group);
    // Worked out before the removal, since list refers to the stored items and these change below.
    // One row is announced to the model, so the name must occur once in its group.
    const bool first = !list.empty() && list.front()->name() == script.name();
    const bool last = !list.empty() && list.back()->name() == script.name();
    const long selected = selectedRow();
    const long r = *at;

    changingRows_ = true;
    delegateObject_->beginRemoveRows(QModelIndex(), static_cast<int>(r), static_cast<int>(r));
    rows_.remove(script, resolved->group);
    delegateObject_->endRemoveRows();
    if (selected == r) {
        long neighbour = -1;
        // With scripts in rows 4 to 6, removing 6 selects 5, while removing 5 selects 5 again, now
        // the former 6. A group's only script leaves nothing selected, so the selection does not
        // cross into another group.
        if (last && !first) {
            neighbour = r - 1;
        } else if (!last) {
            neighbour = r;
        }
        selectionModel()->clearSelection();
        if (neighbour >= 0) {
            selectionModel()->select(delegateObject_->index(static_cast<int>(neighbour)),
                                     QItemSelectionModel::ClearAndSelect);
        }
    }
    changingRows_ = false;
    refreshSelectionLook();
    if (selected == r) {
        delegateObject_->selectionDidChange();
    } else {
        // The same script is still selected but may have moved: with row 6 selected, removing row
        // 4 makes it row 5. Only the number is updated, and the owner hears nothing.
        delegateObject_->oldSelectedRow = selectedRow();
    }
}

void ScriptListView::reloadData() {
    // Fetched before the reset, which clears the selection. The script is then looked up again in
    // the new rows, where its number may differ.
    auto kept = delegateObject_->selectedScript();
    changingRows_ = true;
    delegateObject_->beginResetModel();
    delegateObject_->endResetModel();
    std::optional<long> again;
    if (kept) {
        again = rows_.row(*kept);
        if (again) {
            selectionModel()->select(delegateObject_->index(static_cast<int>(*again)),
                                     QItemSelectionModel::ClearAndSelect);
        }
    }
    changingRows_ = false;
    buildRowViews();
    // The owner hears of a change only when the selected script is gone. Otherwise the new row is
    // recorded quietly, so refilling a group does not look like a fresh selection.
    if (kept && !again) {
        delegateObject_->selectionDidChange();
    } else {
        delegateObject_->oldSelectedRow = selectedRow();
        delegateObject_->rememberSelection();
    }
}

void ScriptListView::selectRow(long row) {
    if (row < 0 || row >= numberOfRows()) {
        return;
    }
    // Goes through the selection model, so the handler from the constructor runs. Selecting the
    // row that is already the selected one emits no signal, and the blocks stay silent.
    selectionModel()->select(delegateObject_->index(static_cast<int>(row)), QItemSelectionModel::ClearAndSelect);
}

void ScriptListView::doubleClickAction(const QPoint& viewportPosition) {
    const long at = rowAt(viewportPosition);
    kx::kxlog("row = " + std::to_string(at));
    if (at < 0 || at >= numberOfRows()) {
        return;
    }
    auto resolved = rows_.item(at);
    if (resolved && !resolved->isHeader() && doubleClickedItemBlock) {
        doubleClickedItemBlock(resolved->script, resolved->group);
    }
}

void ScriptListView::rightMouseDown(const QPoint& viewportPosition) {
    const long at = rowAt(viewportPosition);
    kx::kxlog("row = " + std::to_string(at));
    if (!rightMouseDownBlock) {
        return;
    }
    const QPoint global = viewport()->mapToGlobal(viewportPosition);
    if (at >= 0 && at < numberOfRows()) {
        if (auto resolved = rows_.item(at)) {
            rightMouseDownBlock(resolved->script, resolved->group, global);
            return;
        }
    }
    rightMouseDownBlock(nullptr, std::nullopt, global);
}

void ScriptListView::mousePressEvent(QMouseEvent* event) {
    // The base class is skipped for a right press, so opening a menu leaves the selection as it
    // is.
    if (event->button() == Qt::RightButton) {
        rightMouseDown(event->position().toPoint());
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void ScriptListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        doubleClickAction(event->position().toPoint());
        event->accept();
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

bool ScriptListView::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QWidget*>(watched);
    if (field && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The press is in the field's coordinates while rowAt expects the viewport's. mapTo
        // requires the viewport to be an ancestor of the field.
        const QPoint at = field->mapTo(viewport(), mouse->position().toPoint());
        if (event->type() == QEvent::MouseButtonDblClick) {
            doubleClickAction(at);
        } else if (mouse->button() == Qt::RightButton) {
            // A row's own fields would keep the press from the list.
            rightMouseDown(at);
        } else if (const long row = rowAt(at); row >= 0 && row != selectedRow() && delegateObject_->shouldSelectRow(row)) {
            selectRow(row);
        }
    }
    // The event is passed on, so the same click that selects the row also puts the caret in the
    // name.
    return QListView::eventFilter(watched, event);
}

tovo::TableListRowView* ScriptListView::makeRowView(long row) const {
    return delegateObject_->rowViewForRow(row);
}

}  // namespace brindle
