/*
 * Wraps a check box in a row widget and passes its new state to an optional callback.
 */
#include "Tovo/UI/DeviceTypeView.hpp"

#include <QCheckBox>
#include <QHBoxLayout>

namespace tovo {

DeviceTypeView::DeviceTypeView(QWidget* parent) : QWidget(parent), checkbox_(new QCheckBox(this)) {
    setObjectName(cellIdentifier);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(checkbox_);
    // clicked, unlike toggled, stays silent when code calls setChecked, so filling the table does
    // not run onChanged.
    connect(checkbox_, &QCheckBox::clicked, this, [this] { checkBoxChanged(); });
}

void DeviceTypeView::checkBoxChanged() {
    if (onChanged) {
        onChanged(checkbox_->isChecked());
    }
}

}  // namespace tovo
