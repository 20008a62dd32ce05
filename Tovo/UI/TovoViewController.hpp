#pragma once

#include "Tovo/Sources/DeviceIdentifier.hpp"
#include "Tovo/Sources/Event.hpp"
#include "Tovo/UI/DeviceListLabel.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;

namespace tovo {

class CarrowinDeviceManager;
class Device;
class DeviceDetailsViewController;
class DeviceInfo;
class DeviceListView;
class EventsObserver;
class FoundItemView;
class TovoSettingsWindowController;

// The device-manager window's content: the connected and found devices on
// the left, the about view or the selected connected device's details on
// the right. It follows the manager's events while it is on screen.
class TovoViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* sceneIdentifier = "Tovo View";
    static constexpr double minimumContentHeight = 489;
    static constexpr double groupRowHeight = 24;
    static constexpr double connectedRowHeight = 34;
    static constexpr double foundRowHeight = 40;
    static constexpr double bluetoothMessageSeconds = 2.0;
    static constexpr double connectFailureMessageSeconds = 3.0;
    static constexpr double reselectDelay = 0.5;
    static constexpr double closedEventDelay = 0.3;
    static constexpr const char* unsavedOptionsQuestion = " options were changed. Do you want to apply them?";

    // The shared manager when none is given.
    explicit TovoViewController(std::shared_ptr<CarrowinDeviceManager> manager = nullptr, QWidget* parent = nullptr);
    ~TovoViewController() override;

    DeviceListView* deviceListView() const { return deviceListView_; }
    QWidget* aboutView() const { return aboutView_; }
    QLabel* carrowinLogo() const { return carrowinLogo_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* optionsButton() const { return optionsButton_; }
    QPushButton* terminalButton() const { return terminalButton_; }
    bool shouldStopDeviceScanning() const { return shouldStopDeviceScanning_; }
    DeviceDetailsViewController* deviceViewController() const;
    const std::optional<DeviceIdentifier>& popupMenuDeviceId() const { return popupMenuDeviceId_; }
    // None once the manager is gone: the manager keeps its window, so the
    // window holds it weakly.
    std::shared_ptr<CarrowinDeviceManager> manager() const { return manager_.lock(); }

    // "Version x(y)", empty when either part is missing.
    static std::string versionLine(const std::optional<std::string>& shortVersion,
                                   const std::optional<std::string>& buildVersion);
    static std::string version();
    static std::string copyright();

    // Lookups of a list row's device in the manager's lists.
    std::shared_ptr<Device> connectedDevice(const DeviceIdentifier& identifier) const;
    std::shared_ptr<DeviceInfo> foundDeviceInfo(const DeviceIdentifier& identifier) const;

    void handleSerialDeviceManager(const Event& event);

    void viewWillAppear();
    void viewWillDisappear();
    void updateBluetoothState();
    // Rebuilds both groups from the manager; a selected device still listed
    // stays selected.
    void reloadDeviceLists();
    void addDeviceItem(const DeviceIdentifier& identifier, DeviceListLabel group, bool select);
    // Selects a connected device the window chose itself (one that connected
    // for the first time): while the shown details hold unapplied edits,
    // the user is asked first and the device is selected after the answer.
    void selectDeviceOnItsOwn(const DeviceIdentifier& identifier);
    void removeDeviceItems(const std::vector<DeviceIdentifier>& identifiers);
    QWidget* makeItemView(const DeviceIdentifier& identifier);

    // The context menu for a secondary click on the list; nullptr when the
    // click was on no device. The menu pops up at `globalPosition` unless
    // that is null.
    QMenu* contextMenu(const std::optional<DeviceIdentifier>& identifier, std::optional<DeviceListLabel> group,
                       const QPoint& globalPosition);
    void connectDeviceInfo();
    void forgetDeviceInfo();
    void disconnectDevice();
    void forgetDevice();

    // A found row's Connect button.
    void connectClicked(FoundItemView& itemView, const std::shared_ptr<DeviceInfo>& info);
    void connect(const std::shared_ptr<DeviceInfo>& info, FoundItemView* itemView);

    void showDeviceDetails(const DeviceIdentifier& identifier, DeviceListLabel group);
    void closeDeviceDetails();
    // Asked before the selection leaves a device row.
    bool shouldDeselect(const DeviceIdentifier& identifier, DeviceListLabel group);
    void checkDeviceDetails();
    // The details go because their device left the list: unsaved edits are
    // first applied or discarded by the user, then the details close.
    void leaveDeviceDetails();
    void resizeWindow();
    // The height the content takes now: 489, or more for taller details.
    int contentHeight() const;

    // The add-device menu at its button, and its two actions.
    QMenu* addDevice(QWidget* sender);
    void discoverSppDevice();
    void resetFoundDevices();
    // A device without hardware of the type the tag names.
    void createDevice(int64_t tag, const std::string& title);
    // The manager's terminal window, when it has one.
    void openTerminal();
    // A new settings window each time, shown; it goes when it is closed.
    TovoSettingsWindowController* showOptions();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutContent();
    // The least width of any device's details: each shows its scan data
    // modifications.
    static int commonDetailsWidth();
    // The details' height: the content height, or less when the window is
    // kept shorter.
    int detailsHeight() const;
    // Asks whether to apply the shown details' unsaved edits; `answered`
    // runs after the user's answer. False when there is nothing to ask.
    bool askAboutUnsavedOptions(std::function<void()> answered);
    // Selects the device waiting for the answer about unsaved edits, unless
    // there is still something to ask.
    void selectWaitingDevice();
    void registerPaneSource();
    // Context-menu actions: each acts on the device the menu was opened for
    // while it is still listed, then forgets it.
    void actOnFoundPopupDevice(
        const std::function<void(CarrowinDeviceManager&, const std::shared_ptr<DeviceInfo>&)>& action);
    void actOnConnectedPopupDevice(
        const std::function<void(CarrowinDeviceManager&, const std::shared_ptr<Device>&)>& action);

    std::weak_ptr<CarrowinDeviceManager> manager_;
    std::shared_ptr<EventsObserver> observer_;
    // The window handle the serial-profile picker is opened for.
    std::shared_ptr<int> pickerHandle_ = std::make_shared<int>(0);

    DeviceListView* deviceListView_ = nullptr;
    QWidget* aboutView_ = nullptr;
    QLabel* carrowinLogo_ = nullptr;
    QWidget* contentArea_ = nullptr;
    int minimumContentWidth_ = 0;
    QPushButton* addButton_ = nullptr;
    QPushButton* optionsButton_ = nullptr;
    QPushButton* terminalButton_ = nullptr;
    bool shouldStopDeviceScanning_ = false;
    QPointer<DeviceDetailsViewController> deviceViewController_;
    // The details whose device left while the user is being asked about
    // their edits: they are asked about once.
    QPointer<DeviceDetailsViewController> leavingDetails_;
    std::optional<DeviceIdentifier> popupMenuDeviceId_;
    // The question about unsaved edits is open.
    bool asking_ = false;
    // The device the window chose to show while the question was open: the
    // newest one wins.
    std::optional<DeviceIdentifier> waitingSelection_;
    bool onScreen_ = false;
    bool registeredPaneSource_ = false;
};

}  // namespace tovo
