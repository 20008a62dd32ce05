/*
 * Lays out a single label between side margins, its text upper-cased once at construction; the
 * colour is a palette role, not a fixed value, so it follows the palette in use.
 */
#include "Tovo/UI/DefaultGroupView.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace tovo {

DefaultGroupView::DefaultGroupView(const std::string& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    textField_ = new QLabel(QString::fromStdString(title).toUpper(), this);
    QFont font = textField_->font();
    font.setWeight(QFont::DemiBold);
    textField_->setFont(font);
    textField_->setForegroundRole(QPalette::PlaceholderText);
    textField_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(textField_);
}

}  // namespace tovo
