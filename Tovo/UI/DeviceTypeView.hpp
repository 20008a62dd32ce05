#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;

namespace tovo {

// One row of the device-type table: a check box titled with the type's name.
class DeviceTypeView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* cellIdentifier = "DeviceType Cell";

    explicit DeviceTypeView(QWidget* parent = nullptr);

    QCheckBox* checkbox() const { return checkbox_; }
    // Runs with the box's new state when the user changes it.
    std::function<void(bool)> onChanged;

    void checkBoxChanged();

private:
    QCheckBox* checkbox_;
};

}  // namespace tovo
