#pragma once

#include "Brindle/ScriptManager/ScriptListLabel.hpp"

#include <QAbstractListModel>
#include <QPointer>

#include <memory>
#include <string>

namespace tovo {
class TableListRowView;
}

namespace brindle {

class Script;
class ScriptListView;

// The script list's data source and delegate: it reads the list's rows at
// every question and reports selection changes to the list's owner.
class ScriptListViewDelegate : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ScriptListViewDelegate(QObject* parent = nullptr);

    QPointer<ScriptListView> tableListView;
    long oldSelectedRow = -1;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    tovo::TableListRowView* rowViewForRow(long row) const;
    double heightOfRow(long row) const;
    bool shouldSelectRow(long row) const;

    // Deselect (of the script selected before), then select.
    void selectionDidChange();
    // The script the selection was on. Rows move under it when scripts are
    // added or removed, so it is kept by name, not by row number.
    void rememberSelection();
    const std::shared_ptr<Script>& selectedScript() const { return selectedScript_; }

    using QAbstractListModel::beginRemoveRows;
    using QAbstractListModel::beginResetModel;
    using QAbstractListModel::endRemoveRows;
    using QAbstractListModel::endResetModel;

private:
    std::shared_ptr<Script> selectedScript_;
    ScriptListLabel selectedGroup_ = ScriptListLabel::defaultScripts;
};

}  // namespace brindle
