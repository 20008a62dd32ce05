#pragma once

#include "Tovo/Sources/DeviceIdentifier.hpp"
#include "Tovo/UI/DeviceListLabel.hpp"
#include "Tovo/UI/DeviceListRows.hpp"
#include "Tovo/UI/TableListView.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tovo {

class DeviceListSelectionModel;
class TableListViewDelegate;

// The device-manager window's list: a group row per group followed by the
// rows of its identifiers, one widget per row. Everything that depends on
// the devices comes from the owner's blocks.
class DeviceListView : public TableListView {
    Q_OBJECT
public:
    using Identifier = DeviceIdentifier;
    using Label = DeviceListLabel;

    explicit DeviceListView(QWidget* parent = nullptr);
    ~DeviceListView() override;

    std::function<QWidget*(Label)> viewForGroupBlock;
    std::function<QWidget*(const Identifier&, Label)> viewForItemBlock;
    std::function<double(Label)> heightForGroup;
    std::function<double(const Identifier&, Label)> heightForItem;
    std::function<void(const std::optional<Identifier>&, std::optional<Label>, const QPoint& globalPosition)>
        rightMouseDownBlock;
    std::function<bool(const Identifier&, Label)> shoudSelectItemBlock;
    std::function<void(const Identifier&, Label)> onSelectItemBlock;
    std::function<bool(const Identifier&, Label)> shoudDeselectItemBlock;
    std::function<void(const Identifier&, Label)> onDeselectItemBlock;

    const DeviceListRows& rows() const { return rows_; }
    TableListViewDelegate* delegateObject() const { return delegateObject_; }

    // Replaces the group's items and reloads the whole list. A selected item
    // that is still listed stays selected, without a selection change.
    void setItems(std::vector<Identifier> items, Label group);
    // Appends the identifier to its group with an inserted row; with
    // `select` scrolls to it and makes it the only selected row.
    void add(const Identifier& item, Label group, bool select);
    // Takes the identifiers out of their groups and their rows out of the
    // list in one step.
    void removeItems(const std::vector<std::pair<Identifier, Label>>& items);
    std::optional<long> row(const Identifier& identifier) const;

    void reloadData();
    // Selects the row alone as the program, not the user, does: nobody is
    // asked, the selection-change step runs.
    void selectRow(long row);

    // A secondary click at a point of the viewport.
    void rightMouseDown(const QPoint& viewportPosition);
    // The menu key or Shift+F10: the selected row's menu, as a secondary
    // click on that row would open it, placed under the row.
    void contextMenuFromKeyboard();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    TableListRowView* makeRowView(long row) const override;

private:
    // The selected row when it is an item row.
    std::optional<DeviceListRows::Row> selectedItemRow() const;
    // Rebuilds every row; `kept` stays selected when it is still listed.
    void reload(const std::optional<DeviceListRows::Row>& kept);

    DeviceListRows rows_;
    TableListViewDelegate* delegateObject_ = nullptr;
    DeviceListSelectionModel* selection_ = nullptr;
    bool changingRows_ = false;
};

}  // namespace tovo
