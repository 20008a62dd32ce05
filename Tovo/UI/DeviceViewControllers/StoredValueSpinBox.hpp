#pragma once

#include <QSpinBox>

#include <cstdint>
#include <optional>

namespace tovo {

// A number field for a stored option that may lie outside the field's range
// (written by an older version, another tool or by hand). Such a value shows
// as the nearest number the field holds, marked as out of range, and stays
// the field's value until the user changes the field: showing a device is
// no edit, and Apply must not rewrite what the user did not touch.
class StoredValueSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit StoredValueSpinBox(QWidget* parent = nullptr);

    // Shows a stored value; one outside the range is kept and marked.
    void showStored(int64_t value);
    // The stored value while it is out of range and untouched, else the
    // field's value.
    int64_t storedOrValue() const;
    bool isShowingOutOfRange() const { return outOfRange_.has_value(); }

protected:
    void stepBy(int steps) override;

private:
    void forgetStored();

    std::optional<int64_t> outOfRange_;
    bool showing_ = false;
};

}  // namespace tovo
