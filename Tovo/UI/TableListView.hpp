#pragma once

#include <QListView>

namespace tovo {

class TableListRowView;

// A list whose rows are widgets that draw themselves, selection included:
// one row view per row around the owner's cell view. The list's model
// decides the rows; the subclass makes each row's view.
class TableListView : public QListView {
    Q_OBJECT
public:
    double defaultHeight = 24.0;

    // Rebuilds one row's view.
    void reloadRow(long row);
    long numberOfRows() const;
    // -1 when nothing is selected.
    long selectedRow() const;
    void scrollRowToVisible(long row);
    // The row under a point of the viewport, -1 for none.
    long rowAt(const QPoint& viewportPosition) const;

    // The row view on screen for a row (nullptr when none).
    TableListRowView* rowView(long row) const;
    QWidget* cellView(long row) const;

protected:
    explicit TableListView(QWidget* parent);

    // A new row view for the row, nullptr for a row that resolves to nothing.
    virtual TableListRowView* makeRowView(long row) const = 0;
    void buildRowView(long row);
    void buildRowViews();
    void refreshSelectionLook();
};

}  // namespace tovo
