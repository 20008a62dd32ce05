/*
 * Keeps an out-of-range stored number beside the clamped one on display. showStored sets it, and a
 * value change, typing or stepping by the user drops it.
 */
#include "Tovo/UI/DeviceViewControllers/StoredValueSpinBox.hpp"

#include <QLineEdit>

#include <algorithm>

namespace tovo {

StoredValueSpinBox::StoredValueSpinBox(QWidget* parent) : QSpinBox(parent) {
    connect(this, &QSpinBox::valueChanged, this, [this] {
        if (!showing_) {
            forgetStored();
        }
    });
    // Typing the very number the field shows is a change of the user's too.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { forgetStored(); });
}

void StoredValueSpinBox::showStored(int64_t value) {
    // With a range of 0 to 9999, a stored 12000 shows as 9999 while storedOrValue still returns
    // 12000.
    const int64_t shown = std::clamp<int64_t>(value, minimum(), maximum());
    // setValue emits valueChanged before it returns; the flag keeps that from counting as a user's
    // edit.
    showing_ = true;
    setValue(static_cast<int>(shown));
    showing_ = false;
    if (shown == value) {
        forgetStored();
        return;
    }
    outOfRange_ = value;
    setToolTip(tr("The stored value %1 lies outside %2 to %3; it stays as stored unless you change it.")
                   .arg(value)
                   .arg(minimum())
                   .arg(maximum()));
    setStyleSheet("QSpinBox { color: #c0392b; }");
}

int64_t StoredValueSpinBox::storedOrValue() const {
    return outOfRange_.value_or(value());
}

void StoredValueSpinBox::stepBy(int steps) {
    // Stepping up at the maximum changes no value and emits no signal, so the stored number is
    // dropped here.
    forgetStored();
    QSpinBox::stepBy(steps);
}

void StoredValueSpinBox::forgetStored() {
    if (!outOfRange_) {
        return;
    }
    outOfRange_.reset();
    setToolTip({});
    setStyleSheet({});
}

}  // namespace tovo
