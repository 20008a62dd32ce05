/*
 * Wraps one cell widget in a row and paints the rounded selection behind it. setSelected stores
 * the state and recolours the cell's text, and the repaint it requests reads that state in
 * paintEvent.
 */
#include "Tovo/UI/TableListRowView.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovo {

TableListRowView::TableListRowView(QWidget* cellView, QWidget* parent) : QWidget(parent), cellView_(cellView) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Reparenting makes the row own the cell, so both are deleted together. Without a cell the row
    // stays empty but can still draw a selection.
    if (cellView_) {
        cellView_->setParent(this);
        layout->addWidget(cellView_);
    }
}

void TableListRowView::setGroupRowStyle(bool on) {
    groupRowStyle_ = on;
    update();
}

void TableListRowView::setSelected(bool selected) {
    // A list can pass the state to every row on each change; rows that keep theirs skip the
    // palette work and the repaint.
    if (selected_ == selected) {
        return;
    }
    selected_ = selected;
    if (cellView_) {
        // The cell's texts read on the accent colour while selected.
        // Labels over a list take the text role, elsewhere the window
        // text role: both change.
        QPalette palette = cellView_->palette();
        const QPalette& own = this->palette();
        palette.setColor(QPalette::WindowText, selected ? own.color(QPalette::HighlightedText) : own.color(QPalette::WindowText));
        palette.setColor(QPalette::Text, selected ? own.color(QPalette::HighlightedText) : own.color(QPalette::Text));
        cellView_->setPalette(palette);
    }
    update();
}

// A row of 200 by 24 gives a block of 188 by 20 that starts at (6, 2).
QRectF TableListRowView::selectionRect() const {
    return QRectF(rect()).adjusted(selectionInsetX, selectionInsetY, -selectionInsetX, -selectionInsetY);
}

void TableListRowView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!selected_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawRoundedRect(selectionRect(), selectionRadius, selectionRadius);
}

void TableListRowView::mousePressEvent(QMouseEvent* event) {
    event->ignore();
}

}  // namespace tovo
