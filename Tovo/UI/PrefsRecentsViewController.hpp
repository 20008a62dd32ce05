#pragma once

#include "Tovo/UI/PreferencesViewController.hpp"

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace tovo {

// Recent devices: reconnecting them, how many are kept, and forgetting all
// of them with their stored options.
class PrefsRecentsViewController : public PreferencesViewController {
    Q_OBJECT
public:
    static constexpr int maximumRecentDevicesLimit = 100;

    explicit PrefsRecentsViewController(std::shared_ptr<CarrowinDeviceManager> manager = nullptr,
                                        QWidget* parent = nullptr);

    QCheckBox* reconnectLastDevicesButton() const { return reconnectLastDevicesButton_; }
    // Field and stepper in one control.
    QSpinBox* maximumRecentDeviceField() const { return maximumRecentDeviceField_; }
    QPushButton* removeRecentsButton() const { return removeRecentsButton_; }

    void viewWillAppear() override;
    void reconnectLastDevicesButtonChanged();
    void maximumRecentDeviceChanged();
    void removeAllRecentDevices();

private:
    QCheckBox* reconnectLastDevicesButton_;
    QSpinBox* maximumRecentDeviceField_;
    QPushButton* removeRecentsButton_;
};

}  // namespace tovo
