/*
 * Binds two configurable shortcuts to readings on chosen devices. User defaults hold a shortcut
 * and a menu label per slot; reloadHotKeys turns the shortcuts into live hot keys, and a press
 * looks up the slot's label and hands it to triggerReading. Labels come from menuLabelTriggers and
 * are parsed back by triggerReading, so both must build the ending with labelEnding.
 */
#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include "Kx/UI/HotKey/HotKey.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TriggerReadType.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>

namespace tovo {

namespace {

struct HotKeySlot {
    std::string_view shortcutKey;
    std::string_view deviceKey;
    const char* logPrefix;
};

constexpr HotKeySlot slot1{CarrowinDeviceManager::triggerReadingShortcut1Key,
                           CarrowinDeviceManager::triggerReadingDevice1Key, "[tovo] hotkey1: "};
constexpr HotKeySlot slot2{CarrowinDeviceManager::triggerReadingShortcut2Key,
                           CarrowinDeviceManager::triggerReadingDevice2Key, "[tovo] hotkey2: "};

std::string labelEnding(TriggerReadType type) { return " (" + std::string(description(type)) + ")"; }

// Returns null when the slot has no usable stored shortcut, which leaves that slot without a hot
// key after a reload. The handler holds the manager weakly because the manager owns the hot key; a
// strong pointer would form a cycle.
std::shared_ptr<kx::HotKey> makeHotKey(const std::shared_ptr<CarrowinDeviceManager>& manager,
                                       const HotKeySlot& slot) {
    const auto stored = manager->userDefaults()->object(slot.shortcutKey);
    const auto shortcut = kx::Shortcut::fromDictionary(stored ? stored->asDictionary() : std::nullopt);
    if (!shortcut) {
        return nullptr;
    }
    std::weak_ptr<CarrowinDeviceManager> weakManager = manager;
    return std::make_shared<kx::HotKey>(*shortcut, [weakManager, slot] {
        const auto manager = weakManager.lock();
        // The label is read at press time, so choosing another device takes effect without
        // reloadHotKeys; a changed shortcut does need it.
        const auto label = manager ? manager->userDefaults()->string(slot.deviceKey) : std::nullopt;
        log(slot.logPrefix + label.value_or("nil"), __FILE__, "reloadHotKeys()", __LINE__);
        if (manager && label && !label->empty()) {
            manager->triggerReading(*label);
        }
    });
}

// Keeps a label in at most one slot. If slot 2 holds "A" and "A" is given to slot 1, slot 2's key
// is removed; a null label only clears its own slot.
void setTriggerReadingDevice(platform::UserDefaults& store, std::string_view key, std::string_view otherKey,
                             const std::optional<std::string>& menuLabel) {
    if (!menuLabel) {
        store.removeObject(key);
        return;
    }
    store.set(key, platform::Value(*menuLabel));
    if (store.string(otherKey) == menuLabel) {
        store.removeObject(otherKey);
    }
}

}  // namespace

// The manager must already be owned by a shared_ptr, or shared_from_this throws.
void CarrowinDeviceManager::reloadHotKeys() {
    const auto self = shared_from_this();
    // Assigning releases the previous hot key only after the new one has
    // registered, so an unchanged combination is never left ungrabbed.
    hotkeys1 = makeHotKey(self, slot1);
    hotkeys2 = makeHotKey(self, slot2);
}

void CarrowinDeviceManager::setTriggerReadingDevice1(const std::optional<std::string>& menuLabel) {
    setTriggerReadingDevice(*userDefaults(), triggerReadingDevice1Key, triggerReadingDevice2Key, menuLabel);
}

void CarrowinDeviceManager::setTriggerReadingDevice2(const std::optional<std::string>& menuLabel) {
    setTriggerReadingDevice(*userDefaults(), triggerReadingDevice2Key, triggerReadingDevice1Key, menuLabel);
}

std::vector<std::string> CarrowinDeviceManager::menuLabelTriggers() const {
    std::vector<std::string> labels;
    for (const auto& device : connectedDevices()) {
        const bool barcode = device->canTriggerReading(TriggerReadType::barcode);
        const bool rfid = device->canTriggerReading(TriggerReadType::rfid);
        // Only a device with both abilities needs an ending to tell its two entries apart; one
        // with neither is not listed.
        if (barcode && rfid) {
            labels.push_back(device->name() + labelEnding(TriggerReadType::barcode));
            labels.push_back(device->name() + labelEnding(TriggerReadType::rfid));
        } else if (barcode || rfid) {
            labels.push_back(device->name());
        }
    }
    std::stable_sort(labels.begin(), labels.end());
    return labels;
}

void CarrowinDeviceManager::triggerReading(const std::string& menuLabel) {
    std::string name = menuLabel;
    std::optional<TriggerReadType> kind;
    for (const auto type : allTriggerReadTypes) {
        const std::string ending = labelEnding(type);
        if (menuLabel.ends_with(ending)) {
            // Cuts the ending off to recover the device name: a 12-character label with a
            // 5-character ending leaves the first 7.
            name.resize(menuLabel.size() - ending.size());
            kind = type;
            break;
        }
    }
    const auto device = connectedDevice(name);
    if (!device) {
        return;
    }
    // A label without an ending leaves the kind to the device's present abilities, barcode first.
    if (!kind) {
        if (device->canTriggerReading(TriggerReadType::barcode)) {
            kind = TriggerReadType::barcode;
        } else if (device->canTriggerReading(TriggerReadType::rfid)) {
            kind = TriggerReadType::rfid;
        } else {
            return;
        }
    }
    // A kind taken from a stored label may not be supported by the device now connected under that
    // name.
    if (device->canTriggerReading(*kind)) {
        device->triggerReading(*kind);
    }
}

}  // namespace tovo
