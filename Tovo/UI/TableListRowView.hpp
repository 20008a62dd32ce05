#pragma once

#include <QWidget>

namespace tovo {

// The row of a grouped list around its cell view: it draws the selection as
// a rounded block in the accent colour, and group rows carry the group-row
// style.
class TableListRowView : public QWidget {
    Q_OBJECT
public:
    explicit TableListRowView(QWidget* cellView = nullptr, QWidget* parent = nullptr);

    QWidget* cellView() const { return cellView_; }
    bool isGroupRowStyle() const { return groupRowStyle_; }
    void setGroupRowStyle(bool on);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    // Where the selection is drawn: the bounds inset by 6 points across and
    // 2 points down, corners rounded at 5 points.
    QRectF selectionRect() const;
    static constexpr double selectionInsetX = 6;
    static constexpr double selectionInsetY = 2;
    static constexpr double selectionRadius = 5;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Clicks pass through to the list, which selects and opens menus.
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* cellView_ = nullptr;
    bool groupRowStyle_ = false;
    bool selected_ = false;
};

}  // namespace tovo
