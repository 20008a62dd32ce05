/*
 * Stacks a device's facts and option panes in a scroll area above a fixed row of buttons, and
 * carries edits between the panes and the device. The device must be set before setupControls,
 * which rebuilds the stack for it; updateControls then refills the views from the device, and
 * applyOptions takes the edits the other way. Both the layout and the change check walk the views
 * placed by addPane. Applying and the global-options question finish in callbacks, which hold the
 * view, device and manager weakly because each may be gone by then.
 */
#include "Tovo/UI/DeviceDetailsViewController.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/UI/DeviceInfoView.hpp"
#include "Tovo/UI/DeviceViewControllers/DefaultPostingViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"
#include "Tovo/UI/TovoAlert.hpp"
#include "Tovo/UI/TovoMessageViewController.hpp"
#include "Tovo/UI/TovoStoryboard.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace tovo {

namespace device_details_view_controller_detail {
namespace {

const std::vector<DeviceInfoView::Field> infoFields{DeviceInfoView::Field::serial, DeviceInfoView::Field::firmware,
                                                    DeviceInfoView::Field::btaddr};

// A row of 18 for each field plus 34 and 10 of fixed space: three fields give 3 * 18 + 34 + 10 =
// 98. A field added to the list makes the view taller without a change here.
int infoHeight() {
    return static_cast<int>(infoFields.size()) * 18 + 34 + 10;
}

// Indexed by the device type's raw value.
const std::array<const char*, 36> paneIdentifiers{
    nullptr,      nullptr,      nullptr,      nullptr,     nullptr,     "PexorGQ3",  "PexorGQ3",   "PexorT71",
    "PexorT71",   "WQ5-NFC",    "WQ5-Ultra",  "WQ5-Ultra", nullptr,     nullptr,     "KT1",        "KT2",
    "KN1",        "KN2",        nullptr,      "SmartZ90",  "Cipher1800", "KQV",      "KQV",        "TSL1128",
    "WQ5-Ultra",  "Disto",      nullptr,      nullptr,     "PosiTector", "EziWeigh", "UltraQR6",   nullptr,
    nullptr,      "PexorT71",   "PexorT71",   nullptr};

}  // namespace
}  // namespace device_details_view_controller_detail

DeviceDetailsViewController::DeviceDetailsViewController(QWidget* parent) : DeviceOptionsViewController(parent) {
    buildChrome();
}

DeviceDetailsViewController::DeviceDetailsViewController(const std::shared_ptr<CarrowinDeviceManager>& manager,
                                                         QWidget* parent)
    : DeviceOptionsViewController(parent) {
    setManager(manager);
    buildChrome();
}

DeviceDetailsViewController::~DeviceDetailsViewController() = default;

void DeviceDetailsViewController::buildChrome() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget;
    // The content can change width while this widget does not, as when the vertical scroll bar
    // comes or goes, so its own resizes are watched besides resizeEvent.
    content_->installEventFilter(this);
    scroll_->setWidget(content_);
    layout->addWidget(scroll_, 1);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(buttonBarHeight);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 8, 12, 12);
    useGlobalOption_ = new QCheckBox(tr("Use global options for this device type"), bar);
    discardButton_ = new QPushButton(tr("Discard"), bar);
    applyButton_ = new QPushButton(tr("Apply"), bar);
    barLayout->addWidget(useGlobalOption_);
    barLayout->addStretch(1);
    barLayout->addWidget(discardButton_);
    barLayout->addWidget(applyButton_);
    layout->addWidget(bar);
    discardButton_->hide();
    connect(applyButton_, &QPushButton::clicked, this, &DeviceDetailsViewController::save);
    connect(discardButton_, &QPushButton::clicked, this, &DeviceDetailsViewController::discardClicked);
    // QCheckBox emits clicked for the user's action but not for setChecked, so updateControls and
    // the cancel branch can set the box without raising the question again.
    connect(useGlobalOption_, &QCheckBox::clicked, this, &DeviceDetailsViewController::onUseGlobalOptionsChanged);

    // Edits in text fields reach no control action: every focus move
    // refreshes Apply and Discard, as the text-selection notice does.
    connect(qApp, &QApplication::focusChanged, this, [this] { updateApplyButtons(); });
}

std::optional<std::string> DeviceDetailsViewController::paneIdentifier(DeviceType type) {
    const auto raw = static_cast<int64_t>(type);
    // The range is checked on the signed value before it becomes an index. Raw value 12 is inside
    // the table but holds null, and 36 is past its end; both give none, and setupControls then
    // takes the default posting pane.
    if (raw < 0 || raw >= static_cast<int64_t>(device_details_view_controller_detail::paneIdentifiers.size())) {
        return std::nullopt;
    }
    const char* identifier = device_details_view_controller_detail::paneIdentifiers[static_cast<size_t>(raw)];
    if (!identifier) {
        return std::nullopt;
    }
    return std::string(identifier);
}

std::vector<DeviceOptionsViewController*> DeviceDetailsViewController::optionPanes() const {
    std::vector<DeviceOptionsViewController*> result;
    for (const auto& pane : panes_) {
        // A pane destroyed elsewhere leaves a null QPointer behind, which is skipped, so callers
        // can use the pointers without a check as long as they do not keep them.
        if (pane) {
            result.push_back(pane.data());
        }
    }
    return result;
}

void DeviceDetailsViewController::setupControls() {
    // The old views are deleted at once rather than later, so none of them shares the content with
    // the new ones. The panes are held by QPointer, so one that is already gone amounts to
    // deleting null.
    delete infoView_;
    infoView_ = nullptr;
    for (const auto& pane : panes_) {
        delete pane.data();
    }
    panes_.clear();
    placed_.clear();
    totalHeight_ = 0;
    content_->setMinimumHeight(0);
    auto shown = device();
    if (!shown) {
        return;
    }
    using device_details_view_controller_detail::infoFields;
    infoView_ = new DeviceInfoView(infoFields, content_);
    const int infoHeight = device_details_view_controller_detail::infoHeight();
    infoView_->setFixedHeight(infoHeight);
    placed_.push_back({infoView_, 0, infoHeight});
    totalHeight_ = infoHeight;
    int bottom = infoHeight;

    // The type's own pane, or the default one, is added before the others, and the scan data pane
    // relies on that order below.
    if (auto identifier = paneIdentifier(shown->deviceType())) {
        bottom = addPane(*identifier, bottom);
    } else {
        std::weak_ptr<Device> weak = shown;
        // addPane calls this after the pane has been set up and filled for the device, so the
        // lists come last.
        bottom = addPane(defaultPaneIdentifier, bottom, [weak](DeviceOptionsViewController* pane) {
            auto* posting = qobject_cast<DefaultPostingViewController*>(pane);
            auto device = weak.lock();
            if (!posting || !device) {
                return;
            }
            posting->setLists(device->allowedStartFlags, device->allowedEndFlags, device->supportedPostFormats());
        });
    }
    if (shown->supportsTriggerOptions()) {
        bottom = addPane(triggerPaneIdentifier, bottom);
    }
    if (shown->supportsSerialPortOptions()) {
        bottom = addPane(serialPortPaneIdentifier, bottom);
    }
    std::optional<std::string> name;
    std::vector<DataType> types;
    // Read before the scan data pane joins the stack: the front pane supplies the data name and
    // types that pane can apply to. With no pane added so far, the name stays empty and the list
    // has no types.
    if (!panes_.empty() && panes_.front()) {
        name = panes_.front()->idDataName();
        types = panes_.front()->supportedDataTypes();
    }
    bottom = addPane(scanDataPaneIdentifier, bottom, [name, types](DeviceOptionsViewController* pane) {
        if (auto* scanData = qobject_cast<ScanDataModificationsViewController*>(pane)) {
            scanData->setApplyTargets(name, types);
        }
    });
    // The button row lies outside the scroll area, so it counts towards the total but not the
    // content's minimum. With facts of 98 and one pane of 200, the pane spans 106 to 306, the
    // content needs 306 and the total is 306 + 54 = 360.
    totalHeight_ += buttonBarHeight;
    content_->setMinimumHeight(bottom);
    layoutStack();
}

int DeviceDetailsViewController::addPane(const std::string& identifier, int previousBottom,
                                         const std::function<void(DeviceOptionsViewController*)>& configure) {
    auto pane = TovoStoryboard::instantiateIfPresent<DeviceOptionsViewController>(identifier);
    if (!pane) {
        return previousBottom;
    }
    // Ownership passes from the smart pointer to the Qt parent set on the next line; panes_ and
    // placed_ only observe the pane.
    auto* added = pane.release();
    added->setParent(content_);
    added->setManager(manager());
    added->setDevice(device());
    // The loading mark covers both setup and filling, so a pane can tell values coming from the
    // device from the user's edits. The manager and device are set first because the pane builds
    // itself from them.
    added->setLoading(true);
    added->setupControls();
    added->updateControls();
    added->setLoading(false);
    if (configure) {
        configure(added);
    }
    // Comes after setup and configure, so that line edits created by either are found too; one
    // created later would not be connected. textEdited reports typing only, so filling a field
    // from code does not refresh the buttons here.
    for (auto* edit : added->findChildren<QLineEdit*>()) {
        connect(edit, &QLineEdit::textEdited, this, [this] { updateApplyButtons(); });
    }
    const int top = previousBottom + paneSpacing;
    const int height = added->viewHeight();
    placed_.push_back({added, top, height});
    panes_.emplace_back(added);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    added->show();
    totalHeight_ += height + paneSpacing;
    return top + height;
}

QSize DeviceDetailsViewController::minimumSizeHint() const {
    int panes = 0;
    for (const auto& placed : placed_) {
        if (placed.view) {
            panes = std::max(panes, placed.view->minimumSizeHint().width());
        }
    }
    return {minimumWidthForPanes(panes), DeviceOptionsViewController::minimumSizeHint().height()};
}

int DeviceDetailsViewController::minimumWidthForPanes(int paneWidth) const {
    // The panes are laid out at the viewport's width, which the vertical
    // scroll bar narrows whenever they do not fit the height.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    const QSize own = DeviceOptionsViewController::minimumSizeHint();
    // The scroll bar's width is reserved even while it is hidden, so its arrival does not cut off
    // controls. A pane of 400 with a bar of 15 and no frame asks for 415, unless the button row
    // needs more.
    return std::max(own.width(), paneWidth + scrollBar + 2 * scroll_->frameWidth());
}

void DeviceDetailsViewController::layoutStack() {
    const int width = content_->width();
    // Tops and heights stay as addPane recorded them; only the width follows the content. A pane
    // whose height changes later needs setupControls to move those below it.
    for (const auto& placed : placed_) {
        if (placed.view) {
            placed.view->setGeometry(0, placed.top, width, placed.height);
        }
    }
}

void DeviceDetailsViewController::resizeEvent(QResizeEvent* event) {
    DeviceOptionsViewController::resizeEvent(event);
    layoutStack();
}

bool DeviceDetailsViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize) {
        layoutStack();
    }
    // The event is only observed here and still reaches the content.
    return DeviceOptionsViewController::eventFilter(watched, event);
}

void DeviceDetailsViewController::updateControls() {
    auto shown = device();
    if (!shown) {
        return;
    }
    if (infoView_) {
        infoView_->setDeviceName(QString::fromStdString(shown->name()));
        infoView_->set(shown->serialNumber, DeviceInfoView::Field::serial);
        infoView_->set(shown->firmwareVersion, DeviceInfoView::Field::firmware);
        infoView_->set(shown->bluetoothAddress, DeviceInfoView::Field::btaddr);
    }
    if (auto owner = manager()) {
        const auto flags = owner->defaultsUseGlobalOptions();
        const auto found = flags.find(shown->deviceType());
        // A type with no stored entry counts as not using global options, the same reading
        // isDeviceOptionChanged takes. Without a manager the box keeps its state.
        useGlobalOption_->setChecked(found != flags.end() && found->second);
    }
    for (auto* pane : optionPanes()) {
        pane->setLoading(true);
        pane->updateControls();
        pane->setLoading(false);
    }
    // Comes last, since the change check compares the freshly filled panes and box with the stored
    // values.
    updateApplyButtons();
}

bool DeviceDetailsViewController::isDeviceOptionChanged() const {
    auto shown = device();
    if (!shown) {
        return false;
    }
    bool paneChanged = false;
    for (auto* pane : optionPanes()) {
        if (pane->isDeviceOptionChanged()) {
            paneChanged = true;
            break;
        }
    }
    const bool ticked = useGlobalOption_->isChecked();
    auto owner = manager();
    if (!owner) {
        return paneChanged || ticked;
    }
    const auto flags = owner->defaultsUseGlobalOptions();
    const auto found = flags.find(shown->deviceType());
    if (found != flags.end()) {
        // The box counts as an edit when it differs from the stored flag, in either direction:
        // stored true and unticked is a change, stored true and ticked is not. With no entry or no
        // manager, a ticked box alone is a change.
        return paneChanged || ticked != found->second;
    }
    return paneChanged || ticked;
}

void DeviceDetailsViewController::updateApplyButtons() {
    const bool changed = isDeviceOptionChanged();
    // Apply stays visible and enabled without changes and merely stops being the default button,
    // while Discard disappears.
    applyButton_->setDefault(changed);
    discardButton_->setHidden(!changed);
}

void DeviceDetailsViewController::save() {
    applyOptions({});
}

void DeviceDetailsViewController::discardClicked() {
    // Edits stay in the panes until applyOptions calls updateDevice, so refilling from the device
    // drops them.
    updateControls();
}

void DeviceDetailsViewController::finishApply(const std::function<void()>& complete) {
    updateApplyButtons();
    if (complete) {
        complete();
    }
}

void DeviceDetailsViewController::applyOptions(std::function<void()> complete) {
    auto shown = device();
    if (!shown) {
        if (complete) {
            complete();
        }
        return;
    }
    // The panes are written into the device before anything asynchronous starts, so the result
    // does not depend on this view still being there when the device answers.
    for (auto* pane : optionPanes()) {
        pane->updateDevice();
    }
    auto sheet = TovoMessageViewController::showMessage(this, "Applying new options...");
    QPointer<DeviceDetailsViewController> self(this);
    std::weak_ptr<Device> weak = shown;
    auto owner = manager();
    const bool developerMode = owner && owner->userDefaults() &&
                               owner->userDefaults()->value<bool>(developerModeKey, false);
    const std::string suffix = "-DBG";
    const auto& name = shown->name();
    // In developer mode a device whose name ends in this suffix is not asked to apply anything:
    // its options are just saved through the manager after 0.3 seconds, and the sheet closes as it
    // would after a real answer.
    if (developerMode && name.size() >= suffix.size() && name.ends_with(suffix)) {
        std::weak_ptr<CarrowinDeviceManager> weakOwner = owner;
        carrowin::after(platform::DispatchQueue::main(), 0.3, [self, weak, weakOwner, sheet, complete] {
            auto device = weak.lock();
            if (auto owner = weakOwner.lock(); owner && device) {
                owner->saveOptions(device);
            }
            TovoMessageViewController::dismissMessage(sheet);
            if (device) {
                device->setDirty(false);
            }
            if (self) {
                // The dirty mark is cleared before this, because finishApply asks the panes again
                // whether anything has changed. Without the view there are no buttons to refresh,
                // but the caller's continuation still runs.
                self->finishApply(complete);
            } else if (complete) {
                complete();
            }
        });
        return;
    }
    shown->applyUserOptions([self, weak, sheet, complete](platform::Result<void> result) {
        // Queued behind the sheet's own presentation, so that a device that
        // answers at once does not leave the sheet up.
        platform::DispatchQueue::main()->async([self, weak, sheet, complete, result] {
            TovoMessageViewController::dismissMessage(sheet);
            if (!result) {
                // With the view gone there is nothing to show the alert over, so the error is
                // dropped and the caller continues at once.
                if (!self) {
                    if (complete) {
                        complete();
                    }
                    return;
                }
                TovoAlert alert("Failed to apply options", result.error().localizedDescription());
                // On failure the device keeps its dirty mark, and the continuation waits for OK so
                // that the caller does not move on under the alert.
                alert.okButton([complete] {
                    if (complete) {
                        complete();
                    }
                });
                alert.show(self.data());
                return;
            }
            if (auto device = weak.lock()) {
                device->setDirty(false);
            }
            if (self) {
                self->finishApply(complete);
            } else if (complete) {
                complete();
            }
        });
    });
}

void DeviceDetailsViewController::onUseGlobalOptionsChanged() {
    auto shown = device();
    auto owner = manager();
    if (!shown || !owner) {
        return;
    }
    const auto type = shown->deviceType();
    // The click has already toggled the box, so this is the new state. Unticking is stored at once
    // with no question; ticking changes nothing in the manager until the alert is answered.
    if (!useGlobalOption_->isChecked()) {
        owner->setUseGlobalOptions(false, type);
        updateApplyButtons();
        return;
    }
    QPointer<DeviceDetailsViewController> self(this);
    std::weak_ptr<Device> weak = shown;
    std::weak_ptr<CarrowinDeviceManager> weakOwner = owner;
    const auto useCurrent = [self, weak, weakOwner, type] {
        auto owner = weakOwner.lock();
        auto device = weak.lock();
        if (!owner || !device) {
            return;
        }
        // The flag is set before the save, so saveOptions runs with global options already on for
        // the type. Both happen even if the view has closed meanwhile; only the button refresh
        // needs it.
        owner->setUseGlobalOptions(true, type);
        owner->saveOptions(device);
        if (self) {
            self->updateApplyButtons();
        }
    };
    const auto cancel = [self] {
        if (self) {
            // The manager's flag was not touched yet, so unticking the box is the whole undo.
            self->useGlobalOption_->setChecked(false);
            self->updateApplyButtons();
        }
    };
    TovoAlert alert("Do you want to use current options as new the device type options?",
                    "When this option is ON, you can change and apply the device type global setting, which will be "
                    "used by all devices of this type");
    const auto sets = owner->defaultsGlobalOptions();
    // With a set already saved for the type, the user chooses between loading it into the device
    // and overwriting it with the current options. With none saved there is nothing to preserve,
    // and OK takes the current ones.
    if (sets.contains(type)) {
        alert.button("Preserve Saved Global", [self, weak, weakOwner, type] {
            auto owner = weakOwner.lock();
            auto device = weak.lock();
            if (!owner || !device) {
                return;
            }
            owner->setUseGlobalOptions(true, type);
            // The restore is on the left of the test so that it runs even without the view. The
            // controls are refilled only when it reports success, as the device's values have then
            // been replaced.
            if (owner->restoreOptions(device) && self) {
                self->updateControls();
            }
            if (self) {
                self->updateApplyButtons();
            }
        });
        alert.button("Use Current as New Global", useCurrent);
    } else {
        alert.okButton(useCurrent);
    }
    alert.cancelButton(cancel);
    // While the alert is open, the ticked box already differs from a stored flag that is off, so
    // Discard shows up until one of the answers refreshes the buttons again.
    updateApplyButtons();
    alert.show(this);
}

}  // namespace tovo
