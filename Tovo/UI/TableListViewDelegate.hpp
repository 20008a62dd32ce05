#pragma once

#include <QAbstractListModel>
#include <QPointer>

class QWidget;

namespace tovo {

class DeviceListView;
class TableListRowView;

// The device list's data source and delegate: it reads the list's rows at
// every question and answers for the rows' views, heights and selection.
class TableListViewDelegate : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TableListViewDelegate(QObject* parent = nullptr);

    QPointer<DeviceListView> tableListView;
    long oldSelectedRow = -1;

    // Without a list every answer is 0, none or false.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QWidget* viewForRow(long row) const;
    // A new row view around the row's cell view, group-row style on for group
    // rows; nullptr for a row that resolves to nothing.
    TableListRowView* rowViewForRow(long row) const;
    double heightOfRow(long row) const;
    bool shouldSelectRow(long row) const;
    bool selectionShouldChange() const;
    void selectionDidChange();

    // The list changes its rows only through these.
    using QAbstractListModel::beginInsertRows;
    using QAbstractListModel::beginRemoveRows;
    using QAbstractListModel::beginResetModel;
    using QAbstractListModel::endInsertRows;
    using QAbstractListModel::endRemoveRows;
    using QAbstractListModel::endResetModel;
};

}  // namespace tovo
