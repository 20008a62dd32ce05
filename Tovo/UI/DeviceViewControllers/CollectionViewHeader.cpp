/*
 * Shows a bold title in a row and offers right presses on it to an optional handler.
 */
#include "Tovo/UI/DeviceViewControllers/CollectionViewHeader.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace tovo {

CollectionViewHeader::CollectionViewHeader(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 6, 4, 2);
    labelField_ = new QLabel(this);
    auto bold = labelField_->font();
    bold.setBold(true);
    labelField_->setFont(bold);
    layout->addWidget(labelField_);
}

void CollectionViewHeader::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton && onRightMouseDown) {
        onRightMouseDown(event);
        return;
    }
    // Other buttons, and right presses while no handler is set, get QWidget's default handling.
    QWidget::mousePressEvent(event);
}

}  // namespace tovo
