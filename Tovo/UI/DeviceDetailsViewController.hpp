#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace tovo {

class Device;
class DeviceInfoView;

// The details of one connected device beside the device list: its facts
// and, in the options host that builds on it, its option panes.
class DeviceDetailsViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Device Details";

    explicit DeviceDetailsViewController(QWidget* parent = nullptr);
    ~DeviceDetailsViewController() override;

    std::shared_ptr<Device> device() const { return device_.lock(); }
    void setDevice(const std::shared_ptr<Device>& device) { device_ = device; }

    // Takes away what is shown and, with a device, builds it anew.
    virtual void setupControls();
    // Shows the device's current values; nothing without a device.
    virtual void updateControls();
    // The height the facts and panes need.
    virtual int totalHeight() const;
    virtual bool isDeviceOptionChanged() const;
    // Writes, applies and saves the edits; `complete` runs whatever the
    // outcome.
    virtual void applyOptions(std::function<void()> complete);

    DeviceInfoView* infoView() const { return infoView_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::weak_ptr<Device> device_;
    DeviceInfoView* infoView_ = nullptr;
};

}  // namespace tovo
