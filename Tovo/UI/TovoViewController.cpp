/*
 * Lists the devices the manager knows on the left and shows, on the right, an about view or the
 * details of the selected connected device. While on screen the view observes the manager: events
 * change single rows where they can and reload both groups otherwise. Selecting a connected device
 * opens its details and deselecting closes them, with a question first when options are unsaved. A
 * device that connects while that question is open waits for the answer before it is selected.
 * Callbacks given to the manager or to delayed work hold the view or the manager weakly.
 */
#include "Tovo/UI/TovoViewController.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/Alert.hpp"
#include "Kx/UI/KxPopupMenu.hpp"
#include "Kx/UI/WindowPlacement.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/DeviceList.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/WindowControllerHandle.hpp"
#include "Tovo/UI/ConnectedItemView.hpp"
#include "Tovo/UI/DeviceDetailsPaneHandle.hpp"
#include "Tovo/UI/DeviceDetailsViewController.hpp"
#include "Tovo/UI/DeviceListView.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"
#include "Tovo/UI/FoundItemView.hpp"
#include "Tovo/UI/ObserverForwarder.hpp"
#include "Tovo/UI/TovoImages.hpp"
#include "Tovo/UI/TovoMessageViewController.hpp"
#include "Tovo/UI/TovoSettingsWindowController.hpp"
#include "Tovo/UI/TovoStoryboard.hpp"

#include <QDate>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tovo {

namespace tovo_view_controller_detail {
namespace {

// The list keeps this width whatever the window's size; the content area takes the rest.
constexpr int listWidth = 300;
// The about view's; the details may ask for more.
constexpr int minimumContentWidth = 420;

// A state without a word gives nullopt, and updateBluetoothState then shows no message.
std::optional<std::string> bluetoothStateWord(platform::BleManagerState state) {
    switch (state) {
        case platform::BleManagerState::unsupported: return "Unsupported";
        case platform::BleManagerState::unauthorized: return "Unathorized";
        case platform::BleManagerState::poweredOff: return "Powered Off";
        default: return std::nullopt;
    }
}

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold. "Powered Off" becomes "powered off", to stand inside a sentence.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace
}  // namespace tovo_view_controller_detail

TovoViewController::TovoViewController(std::shared_ptr<CarrowinDeviceManager> manager, QWidget* parent)
    : QWidget(parent), manager_(manager ? manager : CarrowinDeviceManager::shared()) {
    // Made once and kept, because the same pointer has to be given to addEventObserver and later
    // to removeEventObserver. Making it does not start the events: viewWillAppear does.
    observer_ = std::make_shared<ObserverForwarder<TovoViewController>>(this);
    setWindowTitle("Devices");

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* left = new QWidget(this);
    left->setFixedWidth(tovo_view_controller_detail::listWidth);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 6);
    leftLayout->setSpacing(4);
    deviceListView_ = new DeviceListView(left);
    leftLayout->addWidget(deviceListView_, 1);
    addButton_ = new QPushButton("+", left);
    addButton_->setFixedWidth(32);
    addButton_->setToolTip("Add device");
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(8, 0, 8, 0);
    buttonRow->addWidget(addButton_);
    buttonRow->addStretch(1);
    terminalButton_ = new QPushButton("Terminal…", left);
    terminalButton_->setToolTip("A raw line to a connected device");
    buttonRow->addWidget(terminalButton_);
    optionsButton_ = new QPushButton("Settings…", left);
    optionsButton_->setToolTip("Device manager settings");
    buttonRow->addWidget(optionsButton_);
    leftLayout->addLayout(buttonRow);
    layout->addWidget(left);

    contentArea_ = new QWidget(this);
    // Wide enough from the start for the details every device shows: the
    // window keeps its size when the first device is selected, and stays
    // clear of the windows placed beside it by its own minimum.
    minimumContentWidth_ = std::max(tovo_view_controller_detail::minimumContentWidth, commonDetailsWidth());
    // The width is kept in a member as well, since resizeWindow goes back to it as the lower limit
    // once wide details are closed.
    contentArea_->setMinimumWidth(minimumContentWidth_);
    // The about view and the details follow the area itself, which the
    // layout sizes after the window (and below a menu bar, when it has one).
    contentArea_->installEventFilter(this);
    layout->addWidget(contentArea_, 1);
    // The about view is in no layout: layoutContent gives it the whole area by hand, and the
    // details are laid over the same place.
    aboutView_ = new QWidget(contentArea_);
    auto* aboutLayout = new QVBoxLayout(aboutView_);
    aboutLayout->addStretch(1);
    carrowinLogo_ = new QLabel(aboutView_);
    carrowinLogo_->setPixmap(QPixmap::fromImage(TovoImages::bundleImage("carrowin_logo")));
    carrowinLogo_->setAlignment(Qt::AlignCenter);
    aboutLayout->addWidget(carrowinLogo_);
    auto* versionLabel = new QLabel(QString::fromStdString(version()), aboutView_);
    versionLabel->setAlignment(Qt::AlignCenter);
    aboutLayout->addWidget(versionLabel);
    auto* copyrightLabel = new QLabel(QString::fromStdString(copyright()), aboutView_);
    copyrightLabel->setAlignment(Qt::AlignCenter);
    copyrightLabel->setForegroundRole(QPalette::PlaceholderText);
    aboutLayout->addWidget(copyrightLabel);
    aboutLayout->addStretch(1);

    QObject::connect(addButton_, &QPushButton::clicked, this, [this] { addDevice(addButton_); });
    QObject::connect(optionsButton_, &QPushButton::clicked, this, [this] { showOptions(); });
    QObject::connect(terminalButton_, &QPushButton::clicked, this, [this] { openTerminal(); });

    // The list is a child widget, destroyed after this class's own destructor has run, so its
    // blocks reach the view through a QPointer and test it first.
    QPointer<TovoViewController> self = this;
    auto& list = *deviceListView_;
    list.heightForGroup = [](DeviceListLabel) { return groupRowHeight; };
    // The heights belong to the group and not to the device: they must suit ConnectedItemView and
    // FoundItemView, which makeItemView returns for the two groups.
    list.heightForItem = [](const DeviceIdentifier&, DeviceListLabel group) {
        return group == DeviceListLabel::connectedDevices ? connectedRowHeight : foundRowHeight;
    };
    list.viewForItemBlock = [self](const DeviceIdentifier& identifier, DeviceListLabel) -> QWidget* {
        return self ? self->makeItemView(identifier) : nullptr;
    };
    list.rightMouseDownBlock = [self](const std::optional<DeviceIdentifier>& identifier,
                                      std::optional<DeviceListLabel> group, const QPoint& at) {
        if (self) {
            self->contextMenu(identifier, group, at);
        }
    };
    // False keeps the selection where it is. With the view gone there is nothing unsaved to ask
    // about, so the list may go ahead.
    list.shoudDeselectItemBlock = [self](const DeviceIdentifier& identifier, DeviceListLabel group) {
        return self ? self->shouldDeselect(identifier, group) : true;
    };
    // Runs for found devices too; showDeviceDetails ignores those.
    list.onSelectItemBlock = [self](const DeviceIdentifier& identifier, DeviceListLabel group) {
        if (self) {
            self->showDeviceDetails(identifier, group);
        }
    };
    list.onDeselectItemBlock = [self](const DeviceIdentifier&, DeviceListLabel) {
        // A selection the user moves was asked about before; one that went
        // with its device was not.
        if (self && self->deviceViewController_) {
            self->leaveDeviceDetails();
        }
    };

    // The first width is 300 + 500 = 800, or more when the minimum size asks for it. The 15 added
    // to the height is the same margin that resizeWindow adds, so opening the view does not change
    // the height it starts with.
    resize(std::max(tovo_view_controller_detail::listWidth + 500, minimumSizeHint().width()),
           static_cast<int>(minimumContentHeight) + 15);
}

// Builds a details view and one option pane only to measure them; both are destroyed on return.
// Without a registered details scene the result is 0, and the constructor's std::max then leaves
// the about view's 420.
int TovoViewController::commonDetailsWidth() {
    auto details = TovoStoryboard::instantiateIfPresent<DeviceDetailsViewController>(
        DeviceDetailsViewController::sceneIdentifier);
    if (!details) {
        return 0;
    }
    const ScanDataModificationsViewController pane;
    return details->minimumWidthForPanes(pane.minimumSizeHint().width());
}

// A view destroyed while on screen has not been through viewWillDisappear, and its hideEvent can
// no longer be reached once this destructor has run, so the observer is removed here. The flags
// keep it from undoing what it never set up.
TovoViewController::~TovoViewController() {
    auto manager = this->manager();
    if (!manager) {
        return;
    }
    if (onScreen_) {
        manager->removeEventObserver(observer_);
    }
    if (registeredPaneSource_) {
        manager->setDeviceOptionsPaneSource(nullptr);
    }
}

// Called each time details are opened. The source reads deviceViewController_ when the manager
// calls it, so it answers for the details shown at that moment and not for those shown at
// registration.
void TovoViewController::registerPaneSource() {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    // The manager asks the details shown here about unsaved edits.
    QPointer<TovoViewController> self = this;
    manager->setDeviceOptionsPaneSource([self]() -> std::shared_ptr<CarrowinDeviceManager::DeviceOptionsPane> {
        if (!self || !self->deviceViewController_) {
            // Null tells the manager that no details are open.
            return nullptr;
        }
        return std::make_shared<DeviceDetailsPaneHandle>(self->deviceViewController_);
    });
    // Lets the destructor clear the manager's source only when this view has set one.
    registeredPaneSource_ = true;
}

DeviceDetailsViewController* TovoViewController::deviceViewController() const {
    return deviceViewController_.data();
}

// Both parts are needed: "2.1" and "57" give "Version 2.1(57)", and with either missing the line
// is empty.
std::string TovoViewController::versionLine(const std::optional<std::string>& shortVersion,
                                            const std::optional<std::string>& buildVersion) {
    if (!shortVersion || !buildVersion) {
        return {};
    }
    return "Version " + *shortVersion + "(" + *buildVersion + ")";
}

// The two numbers come from the build's macros. Unless both are defined the label stays empty.
std::string TovoViewController::version() {
#if defined(TOVO_UI_SHORT_VERSION) && defined(TOVO_UI_BUILD_VERSION)
    return versionLine(std::string(TOVO_UI_SHORT_VERSION), std::string(TOVO_UI_BUILD_VERSION));
#else
    return versionLine(std::nullopt, std::nullopt);
#endif
}

// The year is the current one when the label is made; a view that stays open over the new year
// keeps the old text.
std::string TovoViewController::copyright() {
    return "Copyright \u00a9 " + std::to_string(QDate::currentDate().year()) + " Carrowin. All rights reserved.";
}

// Searches the manager's current list each time, so a device that has disconnected is not found
// through an old identifier. The shared pointer keeps the device alive while the caller works with
// it; null means not connected.
std::shared_ptr<Device> TovoViewController::connectedDevice(const DeviceIdentifier& identifier) const {
    const auto manager = this->manager();
    if (!manager) {
        return nullptr;
    }
    for (const auto& device : manager->connectedDevices()) {
        if (device && device->identifier() == identifier) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<DeviceInfo> TovoViewController::foundDeviceInfo(const DeviceIdentifier& identifier) const {
    const auto manager = this->manager();
    if (!manager) {
        return nullptr;
    }
    for (const auto& found : manager->foundDevices()) {
        if (found.info && found.info->identifier() == identifier) {
            return found.info;
        }
    }
    return nullptr;
}

// The manager's events become changes to the list here. Events may carry no device or info, so
// each case tests its pointer, and kinds not named are ignored.
void TovoViewController::handleSerialDeviceManager(const Event& event) {
    switch (event.kind) {
        case Event::Kind::changedBluetoothState:
            updateBluetoothState();
            break;
        case Event::Kind::foundDevice:
            if (event.deviceInfo) {
                // A module announces itself every two seconds: a device
                // found again only refreshes its row.
                if (auto row = deviceListView_->row(event.deviceInfo->identifier())) {
                    deviceListView_->reloadRow(*row);
                } else {
                    addDeviceItem(event.deviceInfo->identifier(), DeviceListLabel::foundDevices, false);
                }
            }
            break;
        case Event::Kind::lostDevices: {
            std::vector<DeviceIdentifier> identifiers;
            for (const auto& info : event.deviceInfos) {
                if (info) {
                    identifiers.push_back(info->identifier());
                }
            }
            removeDeviceItems(identifiers);
            break;
        }
        // Refreshes a row that exists but adds none: a device that is not listed stays out until
        // it is reported as found or connected.
        case Event::Kind::updateDevice:
            if (event.deviceInfo) {
                if (auto row = deviceListView_->row(event.deviceInfo->identifier())) {
                    deviceListView_->reloadRow(*row);
                }
            }
            break;
        case Event::Kind::connected:
            if (event.device) {
                // A newly connected device is selected, which opens its details, unless its
                // options were restored; then it is only added to the list.
                addDeviceItem(event.device->identifier(), DeviceListLabel::connectedDevices,
                              !event.device->isOptionsRestored);
            }
            break;
        case Event::Kind::disconnected:
            if (event.device) {
                removeDeviceItems({event.device->identifier()});
            }
            // Comes after the row has been removed and catches details that are still open for a
            // device the manager no longer counts as connected. leaveDeviceDetails does nothing if
            // they are closed already.
            checkDeviceDetails();
            break;
        case Event::Kind::updatedBatteryInfo:
            if (event.device) {
                if (auto row = deviceListView_->row(event.device->identifier())) {
                    deviceListView_->reloadRow(*row);
                }
            }
            break;
        default:
            break;
    }
}

void TovoViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A restored window gets a show event too. The flag, which minimising leaves set, keeps
    // viewWillAppear from adding the observer a second time.
    if (!onScreen_) {
        onScreen_ = true;
        viewWillAppear();
    }
}

void TovoViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window is still open: discovery goes on and nobody is told
    // that it closed.
    if (event->spontaneous()) {
        return;
    }
    if (onScreen_) {
        onScreen_ = false;
        viewWillDisappear();
    }
}

void TovoViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
}

// Only watches: the result is the base class's, so the area still handles its own resize event.
bool TovoViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == contentArea_ && event->type() == QEvent::Resize) {
        layoutContent();
    }
    return QWidget::eventFilter(watched, event);
}

// Sets both views by hand to the area's size. The details take the full width, but only the height
// from detailsHeight, so they stay at the top of an area taller than they need.
void TovoViewController::layoutContent() {
    aboutView_->setGeometry(0, 0, contentArea_->width(), std::max(contentArea_->height(), 0));
    if (deviceViewController_) {
        deviceViewController_->setGeometry(aboutView_->x(), aboutView_->y(), aboutView_->width(), detailsHeight());
    }
}

// Details that want 700 in an area of 500 get 500; in an area of 900 they get 700.
int TovoViewController::detailsHeight() const {
    // A window the screen keeps shorter than the details: they scroll
    // inside it, their Apply row at its bottom.
    return std::min(contentHeight(), std::max(contentArea_->height(), 0));
}

void TovoViewController::viewWillAppear() {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    // Added before the list is started, so events raised by the scanning and connecting below
    // reach this view.
    manager->addEventObserver(observer_);
    auto list = manager->deviceList();
    if (list && !list->isStarted()) {
        // Notes that the list was started from here, so that viewWillDisappear stops it again. A
        // list already running when the view first appears is left running.
        shouldStopDeviceScanning_ = true;
        list->setStarted(true);
        list->clearDisconnectedDevices();
        list->startScanningAfterDelay();
        list->connectToRecentDevices();
    }
    // Also fills both groups: this is where the devices known before the view appeared get their
    // rows.
    updateBluetoothState();
    resizeWindow();
}

// Undoes viewWillAppear: the observer goes first, so whatever the list reports while it stops no
// longer reaches this view. The news that the view closed follows after a delay.
void TovoViewController::viewWillDisappear() {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    manager->removeEventObserver(observer_);
    if (shouldStopDeviceScanning_) {
        if (auto list = manager->deviceList()) {
            list->stop();
        }
    }
    // The delayed work holds only the manager, and weakly. It does not need the view, which may be
    // destroyed before closedEventDelay is over, and it does not keep the manager alive just to
    // send the news.
    std::weak_ptr<CarrowinDeviceManager> weakManager = manager;
    carrowin::after(platform::DispatchQueue::main(), closedEventDelay, [weakManager] {
        auto manager = weakManager.lock();
        if (!manager) {
            return;
        }
        carrowin::safeMainSync([&] { manager->notifyObservers(Event::viewControllerClosed()); });
        manager->post(std::string(CarrowinDeviceManager::TovoViewControllerDismissed), {});
    });
}

// Reloads the lists in every state and then shows a message for the states that have a word, for
// example "Bluetooth is powered off". It runs on each change of state and once when the view
// appears.
void TovoViewController::updateBluetoothState() {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    const auto state = manager->currentBluetoothState();
    reloadDeviceLists();
    if (auto word = tovo_view_controller_detail::bluetoothStateWord(state)) {
        TovoMessageViewController::showMessage(this, "Bluetooth is " + tovo_view_controller_detail::lowercased(*word),
                                               bluetoothMessageSeconds, [] {});
    }
}

// Builds both groups again from the manager, which holds the true lists; the view's rows are only
// a copy. Null entries are skipped. Used when a change cannot be made by single rows.
void TovoViewController::reloadDeviceLists() {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    std::vector<DeviceIdentifier> connected;
    for (const auto& device : manager->connectedDevices()) {
        if (device) {
            connected.push_back(device->identifier());
        }
    }
    deviceListView_->setItems(std::move(connected), DeviceListLabel::connectedDevices);
    std::vector<DeviceIdentifier> found;
    for (const auto& each : manager->foundDevices()) {
        if (each.info) {
            found.push_back(each.info->identifier());
        }
    }
    deviceListView_->setItems(std::move(found), DeviceListLabel::foundDevices);
    // A selection that went with its device is not moved to whatever device
    // now sits at its row: that would open another device's details unasked.
}

// Adds one row when that alone brings the group level with the manager. With 2 devices listed and
// 3 known, one is added. With 2 listed and 4 known, or with the device listed already, both groups
// are reloaded instead.
void TovoViewController::addDeviceItem(const DeviceIdentifier& identifier, DeviceListLabel group, bool select) {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    const size_t listed = deviceListView_->rows().itemsOf(group).size();
    const size_t known = group == DeviceListLabel::connectedDevices ? manager->connectedDevices().size()
                                                                   : manager->foundDevices().size();
    if (known == listed + 1) {
        deviceListView_->add(identifier, group, false);
        if (select) {
            selectDeviceOnItsOwn(identifier);
        }
        return;
    }
    reloadDeviceLists();
    if (select) {
        QPointer<TovoViewController> self = this;
        // After a reload the selection waits for reselectDelay. The identifier is copied, and
        // selectWaitingDevice looks its row up then, since rows may have moved in between.
        carrowin::after(platform::DispatchQueue::main(), reselectDelay, [self, identifier] {
            if (self) {
                self->selectDeviceOnItsOwn(identifier);
            }
        });
    }
}

// There is one waiting place: when a second device connects before the first could be selected,
// the second takes over and the first is only listed.
void TovoViewController::selectDeviceOnItsOwn(const DeviceIdentifier& identifier) {
    waitingSelection_ = identifier;
    // The open question's answer selects it.
    if (asking_) {
        return;
    }
    selectWaitingDevice();
}

// Selects the waiting device once nothing unsaved stands in the way. If options are unsaved the
// question is asked first and the device goes on waiting; the answer calls this method again.
void TovoViewController::selectWaitingDevice() {
    if (!waitingSelection_ || askAboutUnsavedOptions({})) {
        return;
    }
    const auto identifier = *waitingSelection_;
    // Emptied before the list is touched, since selecting a row calls back into this view. A
    // device that has left the list while it waited has no row and is dropped.
    waitingSelection_.reset();
    if (auto row = deviceListView_->row(identifier)) {
        deviceListView_->scrollRowToVisible(*row);
        deviceListView_->selectRow(*row);
    }
}

// Removes single rows if it can prove that this is enough, and reloads both groups if not. Devices
// without a row are passed over while collecting.
void TovoViewController::removeDeviceItems(const std::vector<DeviceIdentifier>& identifiers) {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    // The group is noted beside each identifier because removeItems needs both, while the events
    // name only the device.
    std::vector<std::pair<DeviceIdentifier, DeviceListLabel>> noted;
    for (const auto& identifier : identifiers) {
        auto row = deviceListView_->row(identifier);
        if (!row) {
            continue;
        }
        auto resolved = deviceListView_->rows().resolve(*row);
        if (resolved && resolved->item) {
            noted.push_back({identifier, resolved->group});
        }
    }
    const long left = deviceListView_->numberOfRows() - 2 - static_cast<long>(noted.size());
    // One identifier without a row is enough to fail the first test and lead to the reload.
    if (noted.size() == identifiers.size() && left == static_cast<long>(manager->connectedDevices().size())) {
        deviceListView_->removeItems(noted);
        return;
    }
    reloadDeviceLists();
}

// The connected devices are searched first, so a device in both lists gets the connected view. A
// device in neither gives null.
QWidget* TovoViewController::makeItemView(const DeviceIdentifier& identifier) {
    if (auto device = connectedDevice(identifier)) {
        // -1 stands for no battery level: it stays when the link is not Bluetooth LE or has no
        // battery client.
        int64_t level = -1;
        if (auto ble = std::dynamic_pointer_cast<BLETransport>(device->transport()); ble && ble->batteryClient()) {
            level = ble->batteryPercentage();
        }
        return new ConnectedItemView(device->name(), level);
    }
    if (auto info = foundDeviceInfo(identifier)) {
        QPointer<TovoViewController> self = this;
        // The button's callback does not keep the info alive. If the manager has dropped it by the
        // time of the click, connectClicked gets null and does nothing.
        std::weak_ptr<DeviceInfo> weakInfo = info;
        return new FoundItemView(info, [self, weakInfo](FoundItemView& view) {
            if (self) {
                self->connectClicked(view, weakInfo.lock());
            }
        });
    }
    return nullptr;
}

// Makes the menu for one row and remembers its device in popupMenuDeviceId_, from which the chosen
// action finds it again. Without an identifier there is no menu. A null position, which is also
// what the point 0, 0 counts as, builds the menu without showing it.
QMenu* TovoViewController::contextMenu(const std::optional<DeviceIdentifier>& identifier,
                                       std::optional<DeviceListLabel> group, const QPoint& globalPosition) {
    if (!identifier) {
        return nullptr;
    }
    popupMenuDeviceId_ = identifier;
    auto* menu = new QMenu(this);
    // The menu deletes itself when closed, so the returned pointer is good only until then.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (group == DeviceListLabel::foundDevices) {
        menu->addAction("Connect", this, [this] { connectDeviceInfo(); });
        auto info = foundDeviceInfo(*identifier);
        // Forgetting resets stored options, so the entry is offered only when there are some.
        if (info && info->optionsExists) {
            menu->addAction("Forget", this, [this] { forgetDeviceInfo(); });
        }
    } else {
        menu->addAction("Disconnect", this, [this] { disconnectDevice(); });
        menu->addAction("Forget and disconnect", this, [this] { forgetDevice(); });
    }
    if (!globalPosition.isNull()) {
        menu->popup(globalPosition);
    }
    return menu;
}

// Looks the device up again when the entry is chosen, as it may have gone while the menu was open;
// then the action is not run. The identifier is cleared only after an action has run.
void TovoViewController::actOnFoundPopupDevice(
    const std::function<void(CarrowinDeviceManager&, const std::shared_ptr<DeviceInfo>&)>& action) {
    const auto manager = this->manager();
    auto info = manager && popupMenuDeviceId_ ? foundDeviceInfo(*popupMenuDeviceId_) : nullptr;
    if (!info) {
        return;
    }
    action(*manager, info);
    popupMenuDeviceId_.reset();
}

// The same for connected devices: one that disconnected while the menu was open is no longer
// found, and nothing happens.
void TovoViewController::actOnConnectedPopupDevice(
    const std::function<void(CarrowinDeviceManager&, const std::shared_ptr<Device>&)>& action) {
    const auto manager = this->manager();
    auto device = manager && popupMenuDeviceId_ ? connectedDevice(*popupMenuDeviceId_) : nullptr;
    if (!device) {
        return;
    }
    action(*manager, device);
    popupMenuDeviceId_.reset();
}

// Goes straight to the manager, without the row's indicator and without the question about the
// type that the row's own button may ask.
void TovoViewController::connectDeviceInfo() {
    actOnFoundPopupDevice([](CarrowinDeviceManager& manager, const std::shared_ptr<DeviceInfo>& info) {
        manager.connect(info);
    });
}

// The info is taken out of the found devices, its options are reset under the display name, and
// scanning is started again.
void TovoViewController::forgetDeviceInfo() {
    actOnFoundPopupDevice([](CarrowinDeviceManager& manager, const std::shared_ptr<DeviceInfo>& info) {
        if (auto list = manager.deviceList()) {
            list->removeFoundDevice(info);
            manager.resetOptions(info->displayName);
            list->startScanningAfterDelay();
        }
    });
}

// The work on the list waits for the end of the disconnection. Unlike forgetDevice, this records
// the identifier with the list and leaves the options as they are.
void TovoViewController::disconnectDevice() {
    actOnConnectedPopupDevice([](CarrowinDeviceManager& manager, const std::shared_ptr<Device>& device) {
        std::weak_ptr<DeviceList> weakList = manager.deviceList();
        // Read now: the device lets its link, and with it its identity, go
        // once it is disconnected.
        device->disconnect([weakList, identifier = device->identifier()](platform::Result<void>) {
            if (auto list = weakList.lock()) {
                list->addDisconnectedDevice(identifier);
                list->startScanningAfterDelay();
            }
        });
    });
}

// The options are reset only after the disconnection has ended, and under the name copied before
// it began. The manager is held weakly because the callback may come after it is gone;
// shared_from_this needs a manager owned by a shared pointer.
void TovoViewController::forgetDevice() {
    actOnConnectedPopupDevice([](CarrowinDeviceManager& manager, const std::shared_ptr<Device>& device) {
        std::weak_ptr<CarrowinDeviceManager> weakManager = manager.shared_from_this();
        device->disconnect([weakManager, name = device->name()](platform::Result<void>) {
            if (auto owner = weakManager.lock()) {
                owner->resetOptions(name);
                if (auto list = owner->deviceList()) {
                    list->startScanningAfterDelay();
                }
            }
        });
    });
}

// Connects at once in most cases. Only a serial port without stored options is ambiguous, since
// the port does not say what is attached, so the user picks the type first.
void TovoViewController::connectClicked(FoundItemView& itemView, const std::shared_ptr<DeviceInfo>& info) {
    if (!info) {
        return;
    }
    if (info->optionsExists || info->deviceType != DeviceType::serialPort) {
        connect(info, &itemView);
        return;
    }
    QPointer<TovoViewController> self = this;
    QPointer<FoundItemView> view = &itemView;
    const std::string qr6Name = std::string(description(DeviceType::glacioUltraQR6));
    kx::KxPopupMenu menu;
    menu.addItem(qr6Name + " type", [self, view, info, qr6Name] {
        // Name and type are changed in the info itself before connecting, so the manager already
        // sees the chosen type. The menu entries hold the info strongly, which keeps it alive
        // until the user decides.
        info->displayName = qr6Name;
        info->deviceType = DeviceType::glacioUltraQR6;
        if (self) {
            self->connect(info, view);
        }
    });
    menu.addItem("Serial Port device type", [self, view, info] {
        if (self) {
            self->connect(info, view);
        }
    });
    menu.popUp(itemView.connectButton());
}

// The item view may be null: the menu's QPointer is empty when the row was replaced while the menu
// was open. The connection is then made without an indicator.
void TovoViewController::connect(const std::shared_ptr<DeviceInfo>& info, FoundItemView* itemView) {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    if (!info) {
        return;
    }
    if (itemView) {
        itemView->connectButton()->hide();
        itemView->startIndicator();
        itemView->updateLayout();
    }
    QPointer<TovoViewController> self = this;
    std::weak_ptr<DeviceInfo> weakInfo = info;
    // Success needs nothing here, as the manager's connected event adds the row. Failure shows the
    // error and refreshes the found row.
    manager->connect(info, [self, weakInfo](platform::Result<void> result) {
        if (result) {
            return;
        }
        // The connection's task ends off the main thread.
        platform::DispatchQueue::main()->async([self, weakInfo, error = result.error()] {
            // Tested only on the main thread, where the view is also destroyed, so it cannot
            // vanish between the test and its use.
            if (!self) {
                return;
            }
            TovoMessageViewController::showMessage(self, error.localizedDescription(), connectFailureMessageSeconds,
                                                   [] {});
            auto info = weakInfo.lock();
            if (!info) {
                return;
            }
            // The row is looked up again by identifier, as its number may have changed while
            // connecting and the device may have left the list.
            if (auto row = self->deviceListView_->row(info->identifier())) {
                self->deviceListView_->reloadRow(*row);
            }
        });
    });
}

// Replaces the details shown with new ones for this device. Found devices have none, so selecting
// one leaves the right side as it is.
void TovoViewController::showDeviceDetails(const DeviceIdentifier& identifier, DeviceListLabel group) {
    if (group != DeviceListLabel::connectedDevices) {
        return;
    }
    closeDeviceDetails();
    auto details = TovoStoryboard::instantiateIfPresent<DeviceDetailsViewController>(
        DeviceDetailsViewController::sceneIdentifier);
    if (!details) {
        return;
    }
    // The raw pointer is owned by nobody until setParent on the next line gives it to the content
    // area. The member is a QPointer and becomes null if the details are deleted elsewhere.
    deviceViewController_ = details.release();
    deviceViewController_->setParent(contentArea_);
    deviceViewController_->setGeometry(aboutView_->geometry());
    // The order matters: the controls are set up for the device and then filled, so the device has
    // to be set first. closeDeviceDetails takes the same steps with no device.
    deviceViewController_->setDevice(connectedDevice(identifier));
    deviceViewController_->setupControls();
    deviceViewController_->updateControls();
    // Qt hides a widget when it gets a new parent, so it has to be shown explicitly.
    deviceViewController_->show();
    registerPaneSource();
    resizeWindow();
    aboutView_->hide();
}

// Takes the details away and brings the about view back. With no details open it still restores
// the window's size and the about view.
void TovoViewController::closeDeviceDetails() {
    if (deviceViewController_) {
        auto* details = deviceViewController_.data();
        details->setDevice(nullptr);
        details->setupControls();
        details->updateControls();
        // Cleared before the widget is hidden, so that code reached from there and resizeWindow
        // below already see no details.
        deviceViewController_ = nullptr;
        details->hide();
        details->setParent(nullptr);
        // Deleted later and not at once: after Apply this can run inside the completion that the
        // details themselves are calling.
        details->deleteLater();
    }
    resizeWindow();
    aboutView_->show();
}

// Returns true when the question has been put, and only then is `answered` called later. On false
// nothing was unsaved, `answered` is not called, and the caller has to go on by itself.
bool TovoViewController::askAboutUnsavedOptions(std::function<void()> answered) {
    if (!deviceViewController_) {
        return false;
    }
    auto device = deviceViewController_->device();
    if (!device || !deviceViewController_->isDeviceOptionChanged()) {
        return false;
    }
    QPointer<DeviceDetailsViewController> details = deviceViewController_;
    QPointer<TovoViewController> self = this;
    // Every answer ends the question, even when the details went meanwhile:
    // a device that waited for it is selected then.
    auto done = [self, answered] {
        if (self) {
            // The question is marked closed first, then the caller's step runs, which may close
            // the details, and the waiting device is selected last. In another order the waiting
            // device would meet details that are about to close.
            self->asking_ = false;
        }
        if (answered) {
            answered();
        }
        if (self) {
            self->selectWaitingDevice();
        }
    };
    // Set before the alert is shown, so a device that connects meanwhile is held back by
    // selectDeviceOnItsOwn.
    asking_ = true;
    kx::Alert(device->name() + unsavedOptionsQuestion, "")
        .button("Apply",
                [details, done] {
                    // The details went while the question was open: there is nothing to apply, but
                    // the question still has to be ended.
                    if (!details) {
                        done();
                        return;
                    }
                    // The question ends only when the details call `done`, so whatever follows it
                    // waits for the options to be applied.
                    details->applyOptions(done);
                })
        .button("Discard",
                [details, done] {
                    if (details) {
                        details->updateControls();
                    }
                    done();
                })
        .show(this);
    return true;
}

// Refuses the move while the question is put. No follow-up is passed, so the user's click is not
// repeated after the answer: the old selection stays until the user selects again.
bool TovoViewController::shouldDeselect(const DeviceIdentifier&, DeviceListLabel) {
    return !askAboutUnsavedOptions({});
}

// Closes the details after their row was deselected or their device went. Both can happen for one
// disconnection, and leavingDetails_ keeps the second call from asking the same question again.
void TovoViewController::leaveDeviceDetails() {
    if (!deviceViewController_ || leavingDetails_ == deviceViewController_) {
        return;
    }
    QPointer<TovoViewController> self = this;
    QPointer<DeviceDetailsViewController> details = deviceViewController_;
    const bool asked = askAboutUnsavedOptions([self, details] {
        // The answer may come late. If other details have been opened by then, they are not the
        // ones the question was about and stay open.
        if (self && details && self->deviceViewController_ == details) {
            self->closeDeviceDetails();
        }
    });
    if (asked) {
        leavingDetails_ = details;
        return;
    }
    closeDeviceDetails();
}

// Details that have lost their device, or whose device is no longer among the connected ones, are
// left in the usual way, with the question if options are unsaved.
void TovoViewController::checkDeviceDetails() {
    if (!deviceViewController_) {
        return;
    }
    auto device = deviceViewController_->device();
    if (!device || !connectedDevice(device->identifier())) {
        leaveDeviceDetails();
    }
}

// The minimum applies to the about view as well, so the window does not shrink when short details
// or none are shown.
int TovoViewController::contentHeight() const {
    const int minimum = static_cast<int>(minimumContentHeight);
    return deviceViewController_ ? std::max(minimum, deviceViewController_->totalHeight()) : minimum;
}

// Fits the window to what the right side shows now. It reads deviceViewController_, so callers set
// or clear that first.
void TovoViewController::resizeWindow() {
    // The window widens for details whose panes need more room than it
    // gives, so their controls are never squeezed below their own widths.
    const int detailsWidth = deviceViewController_ ? deviceViewController_->minimumSizeHint().width() : 0;
    contentArea_->setMinimumWidth(std::max(minimumContentWidth_, detailsWidth));
    if (layout()) {
        // Makes the new minimum width count at once; otherwise the heights and the geometry read
        // below could still be the old ones.
        layout()->activate();
    }
    const int height = contentHeight();
    auto* window = this->window();
    if (window) {
        if (window != this && window->layout()) {
            window->layout()->activate();
        }
        // The height the window has beyond this view, 0 when the view is the window itself. For
        // example, a window of 528 around a view of 500 gives 28; with a content height of 600 and
        // no menu bar the new height is 600 + 15 + 28 = 643.
        const int decoration = window->height() - this->height();
        // A menu bar the application put over the content is no part of it.
        const QWidget* bar = layout() ? layout()->menuBar() : nullptr;
        const int barHeight = bar ? bar->sizeHint().height() : 0;
        const int newHeight = height + 15 + std::max(decoration, 0) + barHeight;
        // Measured by the frame, title bar included: the top edge stays, a
        // window that would reach under the available area's bottom (less
        // 10 points) moves up, and one taller than the area is cut to it.
        QRect content = window->geometry();
        content.setHeight(newHeight);
        QRect area = kx::WindowPlacement::availableGeometry(*window);
        area.setBottom(area.bottom() - 10);
        kx::WindowPlacement::fitContent(*window, content, area);
    }
    // Called even if the window kept its size: the area then gets no resize event, and details
    // just opened would keep the about view's geometry.
    layoutContent();
}

// Opens the menu of the "+" button. The sender must be a push button, to which the menu is
// attached; anything else gives null and no menu.
QMenu* TovoViewController::addDevice(QWidget* sender) {
    if (!qobject_cast<QPushButton*>(sender)) {
        return nullptr;
    }
    QPointer<TovoViewController> self = this;
    kx::KxPopupMenu menu;
    menu.addItem("Discover Bluetooth SPP scanner", [self] {
        if (self) {
            self->discoverSppDevice();
        }
    });
    menu.addSeparator();
    menu.addItem("Reload found devices", [self] {
        if (self) {
            self->resetFoundDevices();
        }
    });
    return menu.popUp(sender);
}

void TovoViewController::discoverSppDevice() {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    if (auto list = manager->deviceList()) {
        list->discoverNewBtSppDevice(pickerHandle_);
    }
}

void TovoViewController::resetFoundDevices() {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    if (auto list = manager->deviceList()) {
        list->resetFoundDevices();
    }
}

// The tag has to name a known device type. An unknown one is logged with its title and creates
// nothing.
void TovoViewController::createDevice(int64_t tag, const std::string& title) {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    if (!deviceType(tag)) {
        kx::kxlog("[tovo] bad tag: " + std::to_string(tag) + " for " + title);
        return;
    }
    manager->createVirtualDevice(tag);
}

void TovoViewController::openTerminal() {
    const auto manager = this->manager();
    if (!manager) {
        return;
    }
    // The manager makes or hands out the window through its source, which gives null when no
    // controller can be made.
    if (auto terminal = manager->terminalWindowController()) {
        terminal->showWindow();
    }
}

TovoSettingsWindowController* TovoViewController::showOptions() {
    auto* settings = TovoSettingsWindowController::instantiateFromStoryboard().release();
    // The window was released from its unique_ptr, so from here it owns itself and is deleted when
    // closed. The returned pointer must not be kept beyond that.
    settings->setAttribute(Qt::WA_DeleteOnClose);
    // show does not wait for the dialog to close, so the caller gets the window back while it is
    // open.
    settings->show();
    settings->raise();
    settings->activateWindow();
    return settings;
}

}  // namespace tovo
