#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;

namespace tovo {

class CarrowinDeviceManager;
class Device;

// Base of every per-device option pane and of the options host. A pane
// only moves values between its controls and its device; the host writes
// them to the hardware.
class DeviceOptionsViewController : public QWidget {
    Q_OBJECT
public:
    // The extra scan parts a device can post besides its main data.
    enum class DataType { tid, userdata, ndef };

    explicit DeviceOptionsViewController(QWidget* parent = nullptr);
    ~DeviceOptionsViewController() override;

    std::shared_ptr<Device> device() const { return device_.lock(); }
    void setDevice(const std::shared_ptr<Device>& device) { device_ = device; }
    // The manager whose settings and store the pane uses; the shared one
    // while none was given.
    std::shared_ptr<CarrowinDeviceManager> manager() const;
    void setManager(const std::shared_ptr<CarrowinDeviceManager>& manager) { manager_ = manager; }

    virtual int viewHeight() const { return 0; }
    virtual std::optional<std::string> idDataName() const { return std::nullopt; }
    virtual std::vector<DataType> supportedDataTypes() const { return {}; }
    virtual bool isDeviceOptionChanged() const { return false; }
    virtual void setupControls() {}
    virtual void updateControls() {}
    virtual void updateDevice() {}

    // Wires the controls once the pane's widgets exist: every button, combo
    // box, slider, spin box and time picker not marked with markHasAction()
    // refreshes the host's buttons. Line edits never do; the host watches
    // them itself.
    void viewDidLoad();
    // A control the pane connected itself, left out of the wiring.
    static void markHasAction(QWidget* control);

    // The posting check: `popups` starts with the one the user just changed,
    // `names` are their data names in the same order. `turnedOff` runs after
    // the user let the other posts be turned off.
    void checkPostOptions(const std::vector<QComboBox*>& popups, const std::vector<std::string>& names,
                          std::function<void()> turnedOff = {});

    // While set, loading runs: the posting check does nothing.
    bool isLoading() const { return loading_; }
    void setLoading(bool loading) { loading_ = loading; }

    // The pane's parent host, when it has one.
    class DeviceDetailsViewController* host() const;
    void updateHostButtons() const;

public slots:
    void controlChanged();

private:
    std::weak_ptr<Device> device_;
    std::weak_ptr<CarrowinDeviceManager> manager_;
    bool hasManager_ = false;
    bool loading_ = false;

    friend class DeviceDetailsViewController;
};

// Makes a pane of type T and wires it, for the storyboard's factories.
template <class T, class... Args>
std::unique_ptr<T> makeOptionPane(Args&&... args) {
    auto pane = std::make_unique<T>(std::forward<Args>(args)...);
    pane->viewDidLoad();
    return pane;
}

}  // namespace tovo
