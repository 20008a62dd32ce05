/*
 * Declares a settings pane whose two popups and two shortcut fields work as numbered pairs over
 * one label list; each change handler takes the sending control to tell which pair it belongs to.
 */
#pragma once

#include "Tovo/UI/PreferencesViewController.hpp"

#include <string>
#include <string_view>
#include <vector>

class QComboBox;

namespace kx {
class ShortcutField;
}

namespace tovo {

// Two global hot keys, each triggering a reading on the device chosen for it.
class PrefsHotkeysViewController : public PreferencesViewController {
    Q_OBJECT
public:
    // Label of popup entry 0. Choosing it hands the manager nullopt, not this text.
    static constexpr const char* noneLabel = "None";

    explicit PrefsHotkeysViewController(std::shared_ptr<CarrowinDeviceManager> manager = nullptr,
                                        QWidget* parent = nullptr);

    QComboBox* devicePopup1() const { return devicePopup1_; }
    QComboBox* devicePopup2() const { return devicePopup2_; }
    kx::ShortcutField* deviceShortcut1() const { return deviceShortcut1_; }
    kx::ShortcutField* deviceShortcut2() const { return deviceShortcut2_; }
    const std::vector<std::string>& deviceTriggerLabels() const { return deviceTriggerLabels_; }

    void devicePopupChanged(QComboBox* sender);
    void shortcutChanged(kx::ShortcutField* sender);

private:
    void load();
    void enableShortcuts();

    // The controls are created with the pane as parent, so Qt deletes them with it.
    QComboBox* devicePopup1_;
    QComboBox* devicePopup2_;
    kx::ShortcutField* deviceShortcut1_;
    kx::ShortcutField* deviceShortcut2_;
    // Rebuilt by load; its positions must match the popup entries one to one.
    std::vector<std::string> deviceTriggerLabels_;
};

}  // namespace tovo
