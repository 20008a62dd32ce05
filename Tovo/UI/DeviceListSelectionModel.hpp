#pragma once

#include <QItemSelectionModel>

namespace tovo {

class TableListViewDelegate;

// Asks the list's delegate before the selection moves: a change the delegate
// vetoes leaves the selection as it is. Selections the program makes itself
// are not asked about.
class DeviceListSelectionModel : public QItemSelectionModel {
    Q_OBJECT
public:
    DeviceListSelectionModel(TableListViewDelegate* delegate, QObject* parent = nullptr);

    using QItemSelectionModel::select;
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;

    // Runs `change` with the questions switched off.
    template <class F>
    void programmatic(F&& change) {
        const bool was = programmatic_;
        programmatic_ = true;
        change();
        programmatic_ = was;
    }

private:
    TableListViewDelegate* delegate_;
    bool programmatic_ = false;
};

}  // namespace tovo
