/*
 * Fills a row with one left-aligned label, parented to the row and so deleted with it; the text is
 * set at construction.
 */
#include "Tovo/UI/DefaultItemView.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace tovo {

DefaultItemView::DefaultItemView(const std::string& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    textField_ = new QLabel(QString::fromStdString(text), this);
    textField_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(textField_);
}

}  // namespace tovo
