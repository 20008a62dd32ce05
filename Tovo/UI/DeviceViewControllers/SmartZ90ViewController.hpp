#pragma once

#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include <memory>

class QCheckBox;

namespace tovo {

class SmartZ90Device;

// The Smart Z90 reader's one option: whether it keeps reading on its own.
class SmartZ90ViewController : public DeviceOptionsViewController {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "SmartZ90";

    explicit SmartZ90ViewController(QWidget* parent = nullptr);

    int viewHeight() const override { return 50; }
    void updateControls() override;
    void updateDevice() override;
    // Unlike the other panes, a missing reader counts as a change.
    bool isDeviceOptionChanged() const override;

    QCheckBox* constantReadButton() const { return constantReadButton_; }

private:
    std::shared_ptr<SmartZ90Device> reader() const;

    QCheckBox* constantReadButton_ = nullptr;
};

}  // namespace tovo
