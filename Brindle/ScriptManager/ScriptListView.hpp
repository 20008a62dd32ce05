#pragma once

#include "Brindle/ScriptManager/ScriptListLabel.hpp"
#include "Brindle/ScriptManager/ScriptListRows.hpp"
#include "Tovo/UI/TableListView.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brindle {

class Script;
class ScriptListViewDelegate;
class ScriptManager;

// The script manager window's list: the built-in and the user scripts, each
// group under its header row, one widget per row. What the rows do is up to
// the owner's blocks.
class ScriptListView : public tovo::TableListView {
    Q_OBJECT
public:
    using Label = ScriptListLabel;
    using ScriptPtr = std::shared_ptr<Script>;

    explicit ScriptListView(QWidget* parent = nullptr);
    ~ScriptListView() override;

    // The store the rows rename through and take the active script from.
    // Held weakly: the store owns the window this list is in.
    void setStore(const std::shared_ptr<ScriptManager>& store) { store_ = store; }
    std::shared_ptr<ScriptManager> store() const { return store_.lock(); }

    std::function<QWidget*(Label)> viewForGroupBlock;
    std::function<QWidget*(const ScriptPtr&, Label)> viewForItemBlock;
    std::function<double(Label)> heightForGroup;
    std::function<double(const ScriptPtr&, Label)> heightForItem;
    std::function<bool(const ScriptPtr&, Label)> shoudSelectItemBlock;
    std::function<void(const ScriptPtr&, Label)> onSelectItemBlock;
    std::function<bool(const ScriptPtr&, Label)> shoudDeselectItemBlock;
    std::function<void(const ScriptPtr&, Label)> onDeselectItemBlock;
    std::function<bool(const ScriptPtr&, Label)> shoudEditItemBlock;
    std::function<void(const ScriptPtr&, Label)> doubleClickedItemBlock;
    // A user script's name was changed in its row.
    std::function<void(const ScriptPtr&)> renamedItemBlock;
    // A right press: the script (none on a header or outside the rows), its
    // group (none outside the rows) and the press's global position.
    std::function<void(const ScriptPtr&, std::optional<Label>, const QPoint&)> rightMouseDownBlock;

    const ScriptListRows& rows() const { return rows_; }
    ScriptListViewDelegate* delegateObject() const { return delegateObject_; }

    void setItems(std::vector<ScriptPtr> scripts, Label group);
    std::optional<long> row(const Script& script) const { return rows_.row(script); }
    std::optional<ScriptListRows::Row> item(long row) const { return rows_.item(row); }
    // Takes the script's row out; when it was selected, the selection goes
    // to the row that takes its place, else to the one before, else nowhere.
    void remove(const Script& script);

    // Makes the row the only selected one; the owner's blocks run. A row's
    // check mark is decided when its view is built (reloadRow).
    void selectRow(long row);
    // A double click at a point of the viewport.
    void doubleClickAction(const QPoint& viewportPosition);
    // A right press at a point of the viewport.
    void rightMouseDown(const QPoint& viewportPosition);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    tovo::TableListRowView* makeRowView(long row) const override;

private:
    void reloadData();

    ScriptListRows rows_;
    std::weak_ptr<ScriptManager> store_;
    ScriptListViewDelegate* delegateObject_ = nullptr;
    bool changingRows_ = false;
};

}  // namespace brindle
