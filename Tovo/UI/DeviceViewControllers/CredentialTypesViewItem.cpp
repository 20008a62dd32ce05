/*
 * A list row with a check box and a label, which reports the user's clicks through an optional
 * callback.
 */
#include "Tovo/UI/DeviceViewControllers/CredentialTypesViewItem.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>

namespace tovo {

CredentialTypesViewItem::CredentialTypesViewItem(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 1, 4, 1);
    enabledSwitch_ = new QCheckBox(this);
    labelField_ = new QLabel(this);
    layout->addWidget(enabledSwitch_);
    layout->addWidget(labelField_, 1);
    // Unlike toggled, clicked is not emitted by setChecked(), so setting the switch from code does
    // not call onChanged.
    connect(enabledSwitch_, &QCheckBox::clicked, this, &CredentialTypesViewItem::switchAction);
}

void CredentialTypesViewItem::switchAction() {
    if (onChanged) {
        onChanged(enabledSwitch_->isChecked());
    }
}

}  // namespace tovo
