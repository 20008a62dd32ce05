/*
 * Lets the user pair two devices with two shortcuts and saves each choice as it is made. load
 * fills both popups from one shared label list, in which entry 0 is noneLabel, so a popup index is
 * also an index into deviceTriggerLabels_. devicePopupChanged passes the chosen device to the
 * manager and keeps the two popups from naming the same one. shortcutChanged writes to the user
 * defaults and then has the manager reload its hot keys. A shortcut field is enabled only while
 * its popup names a device.
 */
#include "Tovo/UI/PrefsHotkeysViewController.hpp"

#include "Kx/UI/ShortcutField.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

namespace tovo {

PrefsHotkeysViewController::PrefsHotkeysViewController(std::shared_ptr<CarrowinDeviceManager> manager,
                                                       QWidget* parent)
    : PreferencesViewController(std::move(manager), parent),
      devicePopup1_(new QComboBox(this)),
      devicePopup2_(new QComboBox(this)),
      deviceShortcut1_(new kx::ShortcutField(this)),
      deviceShortcut2_(new kx::ShortcutField(this)) {
    setWindowTitle("Hot Keys");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Trigger reading on:", this), 0, 0);
    layout->addWidget(new QLabel("Shortcut:", this), 0, 1);
    layout->addWidget(devicePopup1_, 1, 0);
    layout->addWidget(deviceShortcut1_, 1, 1);
    layout->addWidget(devicePopup2_, 2, 0);
    layout->addWidget(deviceShortcut2_, 2, 1);
    layout->setRowStretch(3, 1);
    devicePopup1_->setMinimumWidth(200);
    devicePopup2_->setMinimumWidth(200);
    // activated is emitted for a user's choice, not for setCurrentIndex or clear, so filling the
    // popups in load and resetting the other popup in devicePopupChanged do not call the handler.
    connect(devicePopup1_, &QComboBox::activated, this, [this] { devicePopupChanged(devicePopup1_); });
    connect(devicePopup2_, &QComboBox::activated, this, [this] { devicePopupChanged(devicePopup2_); });
    connect(deviceShortcut1_, &kx::ShortcutField::shortcutChanged, this, [this] { shortcutChanged(deviceShortcut1_); });
    connect(deviceShortcut2_, &kx::ShortcutField::shortcutChanged, this, [this] { shortcutChanged(deviceShortcut2_); });
    load();
}

// Without a manager the popups stay empty. Otherwise the label list is built first, then both
// popups are filled and set to their stored labels, then the shortcuts are loaded; enableShortcuts
// comes last because it reads the popup indexes.
void PrefsHotkeysViewController::load() {
    auto shown = manager();
    if (!shown) {
        return;
    }
    auto store = shown->userDefaults();
    const auto label1 = store->string(CarrowinDeviceManager::triggerReadingDevice1Key);
    const auto label2 = store->string(CarrowinDeviceManager::triggerReadingDevice2Key);
    const auto triggers = shown->menuLabelTriggers();
    // A device chosen earlier stays selectable while it is not connected.
    deviceTriggerLabels_ = {noneLabel};
    // With "A" stored but not connected and triggers "B" and "C", the list becomes "None", "A",
    // "B", "C". A stored label that is among the triggers is skipped here, since it arrives with
    // them below.
    for (const auto& stored : {label1, label2}) {
        if (stored && std::find(triggers.begin(), triggers.end(), *stored) == triggers.end()) {
            deviceTriggerLabels_.push_back(*stored);
        }
    }
    deviceTriggerLabels_.insert(deviceTriggerLabels_.end(), triggers.begin(), triggers.end());
    // Both popups get the same entries in the same order, which lets devicePopupChanged compare
    // them by index.
    for (auto [popup, stored] : {std::pair{devicePopup1_, label1}, std::pair{devicePopup2_, label2}}) {
        popup->clear();
        for (const auto& label : deviceTriggerLabels_) {
            popup->addItem(QString::fromStdString(label));
        }
        // With nothing stored, noneLabel is looked up and found at 0. In the list "None", "A",
        // "B", "C" a stored "C" selects index 3. A label that is not found would also fall back to
        // 0.
        const auto wanted = stored.value_or(noneLabel);
        const auto at = std::find(deviceTriggerLabels_.begin(), deviceTriggerLabels_.end(), wanted);
        popup->setCurrentIndex(at == deviceTriggerLabels_.end() ? 0 : static_cast<int>(at - deviceTriggerLabels_.begin()));
    }
    for (auto [field, key] : {std::pair{deviceShortcut1_, CarrowinDeviceManager::triggerReadingShortcut1Key},
                              std::pair{deviceShortcut2_, CarrowinDeviceManager::triggerReadingShortcut2Key}}) {
        // A missing value and one that is not a dictionary both reach fromDictionary as nullopt.
        const auto stored = store->object(key);
        field->setShortcut(kx::Shortcut::fromDictionary(stored ? stored->asDictionary() : std::nullopt));
    }
    enableShortcuts();
}

// Index 0 is noneLabel and -1 is an empty popup, so both disable the field. Only the control
// changes; a stored shortcut is left in place.
void PrefsHotkeysViewController::enableShortcuts() {
    deviceShortcut1_->setEnabled(devicePopup1_->currentIndex() > 0);
    deviceShortcut2_->setEnabled(devicePopup2_->currentIndex() > 0);
}

// Stores the sender's new device, then clears the other popup if it names the same one. Calls
// without a manager or from another control are ignored.
void PrefsHotkeysViewController::devicePopupChanged(QComboBox* sender) {
    auto shown = manager();
    if (!shown || (sender != devicePopup1_ && sender != devicePopup2_)) {
        return;
    }
    const bool first = sender == devicePopup1_;
    QComboBox* other = first ? devicePopup2_ : devicePopup1_;
    const int index = sender->currentIndex();
    // Index 0, meaning no device, and -1 both give nullopt. The test for at least 1 comes first,
    // so the cast to size_t never sees a negative number.
    const auto label = index >= 1 && static_cast<size_t>(index) < deviceTriggerLabels_.size()
                           ? std::optional(deviceTriggerLabels_[static_cast<size_t>(index)])
                           : std::nullopt;
    if (!first) {
        std::string list = "[";
        for (size_t at = 0; at < deviceTriggerLabels_.size(); ++at) {
            // Builds a quoted list such as ["None", "A"], with a separator before each entry but
            // the first.
            list += (at > 0 ? ", " : "") + ("\"" + deviceTriggerLabels_[at] + "\"");
        }
        list += "]";
        log("[tovo] deviceTriggerLabels = " + list, __FILE__, "devicePopupChanged(_:)", __LINE__);
        log("[tovo] devicePopup2.indexOfSelectedItem = " + std::to_string(index), __FILE__, "devicePopupChanged(_:)",
            __LINE__);
        log("[tovo] deviceTriggerLabels[devicePopup2.indexOfSelectedItem] = " + label.value_or(noneLabel), __FILE__,
            "devicePopupChanged(_:)", __LINE__);
    }
    if (first) {
        shown->setTriggerReadingDevice1(label);
    } else {
        shown->setTriggerReadingDevice2(label);
    }
    // One device may belong to one popup only. If popup 1 stands at 2 and the user picks 2 in
    // popup 2, popup 1 goes back to 0. That reset does not emit activated, so the stored key of
    // the other device has to be removed here. Both popups may stand at 0 together, as label is
    // then empty.
    if (label && other->currentIndex() == index) {
        other->setCurrentIndex(0);
        shown->userDefaults()->removeObject(first ? CarrowinDeviceManager::triggerReadingDevice2Key
                                                  : CarrowinDeviceManager::triggerReadingDevice1Key);
    }
    // Runs after the possible reset above, so the other popup's shortcut field is disabled with
    // it.
    enableShortcuts();
}

// The sender decides which of the two keys is written. An emptied field removes its key instead of
// storing an empty value.
void PrefsHotkeysViewController::shortcutChanged(kx::ShortcutField* sender) {
    auto shown = manager();
    if (!shown || (sender != deviceShortcut1_ && sender != deviceShortcut2_)) {
        return;
    }
    const auto key = sender == deviceShortcut1_ ? CarrowinDeviceManager::triggerReadingShortcut1Key
                                                : CarrowinDeviceManager::triggerReadingShortcut2Key;
    if (const auto shortcut = sender->shortcut()) {
        shown->userDefaults()->set(key, platform::Value(shortcut->dictionary()));
    } else {
        shown->userDefaults()->removeObject(key);
    }
    // Called only after the defaults hold the new state, so a reload that reads them finds the
    // change.
    shown->reloadHotKeys();
}

}  // namespace tovo
