/*
 * Stacks a bold label over a smaller one and shows selection purely through the widget's palette.
 * The constructor ends with setSelected(false), so the unselected colours are in place before
 * anyone else touches the item. A click leaves the selection alone and only runs onClick, if one
 * is set.
 */
#include "Tovo/UI/DeviceViewControllers/PacsProfileViewItem.hpp"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tovo {

PacsProfileViewItem::PacsProfileViewItem(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(0);
    labelField_ = new QLabel(this);
    auto bold = labelField_->font();
    bold.setBold(true);
    labelField_->setFont(bold);
    detailsField_ = new QLabel(this);
    auto small = detailsField_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    detailsField_->setFont(small);
    layout->addWidget(labelField_);
    layout->addWidget(detailsField_);
    setSelected(false);
}

void PacsProfileViewItem::setSelected(bool selected) {
    // Stored first because backgroundColor() below picks its colour from this flag.
    selected_ = selected;
    // The text colour comes from the application's palette, not the item's own, which an earlier
    // call has already overwritten.
    const QPalette standard = QApplication::palette(this);
    auto colors = palette();
    colors.setColor(QPalette::Window, backgroundColor());
    colors.setColor(QPalette::WindowText,
                    standard.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
    setPalette(colors);
    setAutoFillBackground(selected);
    update();
}

QColor PacsProfileViewItem::backgroundColor() const {
    return selected_ ? QApplication::palette(this).color(QPalette::Highlight) : QColor(Qt::transparent);
}

void PacsProfileViewItem::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // Letting go of the button outside the item cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) {
        onClick();
    }
}

}  // namespace tovo
