/*
 * Shows and edits how a manager treats recent devices: whether to reconnect, how many to keep, and
 * removal of all of them. viewWillAppear copies the manager's state into the controls, and the
 * change handlers write single values back at once. Removal goes through a confirmation that lists
 * the saved names first.
 */
#include "Tovo/UI/PrefsRecentsViewController.hpp"

#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/UI/TovoAlert.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>

namespace tovo {

// The controls are only built and wired here; they get the manager's values in viewWillAppear, so
// these are read afresh each time the pane is shown.
PrefsRecentsViewController::PrefsRecentsViewController(std::shared_ptr<CarrowinDeviceManager> manager,
                                                       QWidget* parent)
    : PreferencesViewController(std::move(manager), parent),
      reconnectLastDevicesButton_(new QCheckBox("Reconnect to recent devices when found", this)),
      maximumRecentDeviceField_(new QSpinBox(this)),
      removeRecentsButton_(new QPushButton("Remove all recent devices…", this)) {
    setWindowTitle("Recent Devices");
    auto* layout = new QFormLayout(this);
    layout->addRow(reconnectLastDevicesButton_);
    // The manager trims its list to this count: it never goes below 0.
    maximumRecentDeviceField_->setRange(0, maximumRecentDevicesLimit);
    layout->addRow("Maximum recent devices:", maximumRecentDeviceField_);
    layout->addRow(removeRecentsButton_);
    connect(reconnectLastDevicesButton_, &QCheckBox::clicked, this, [this] { reconnectLastDevicesButtonChanged(); });
    connect(maximumRecentDeviceField_, &QSpinBox::valueChanged, this, [this] { maximumRecentDeviceChanged(); });
    connect(removeRecentsButton_, &QPushButton::clicked, this, [this] { removeAllRecentDevices(); });
}

void PrefsRecentsViewController::viewWillAppear() {
    auto shown = manager();
    if (!shown) {
        return;
    }
    // setValue emits valueChanged, which would save the shown number. A manager value of 250 is
    // clamped to 100 by the field's range, and without the blocker that 100 would be written back
    // merely by opening the pane. The check box needs none, as setChecked does not emit clicked.
    const QSignalBlocker quiet(maximumRecentDeviceField_);
    maximumRecentDeviceField_->setValue(static_cast<int>(shown->maxRecentDevices()));
    reconnectLastDevicesButton_->setChecked(shown->connectToLastRecentDevicesEnabled());
    removeRecentsButton_->setEnabled(!shown->recentDeviceNames().empty());
}

void PrefsRecentsViewController::reconnectLastDevicesButtonChanged() {
    if (auto shown = manager()) {
        shown->setConnectToLastRecentDevicesEnabled(reconnectLastDevicesButton_->isChecked());
    }
}

void PrefsRecentsViewController::maximumRecentDeviceChanged() {
    if (auto shown = manager()) {
        shown->setMaxRecentDevices(std::max(0, maximumRecentDeviceField_->value()));
    }
}

void PrefsRecentsViewController::removeAllRecentDevices() {
    auto shown = manager();
    if (!shown) {
        return;
    }
    std::string details = "Saved devices are:\n\n";
    const auto names = shown->recentDeviceNames();
    for (size_t index = 0; index < names.size(); ++index) {
        // A newline goes before each name but the first, so "A" and "B" appear on two lines with
        // none trailing.
        details += (index > 0 ? "\n" : "") + names[index];
    }
    QPointer<PrefsRecentsViewController> self(this);
    TovoAlert("Are you sure to remove all recent device options?", details)
        .destructiveButton("Remove",
                [self] {
                    // The answer may come after the pane is gone; nothing is reset then.
                    if (!self) {
                        return;
                    }
                    if (auto manager = self->manager()) {
                        manager->resetOptions(std::nullopt);
                    }
                    // Disabled directly after the reset; the next viewWillAppear decides again
                    // from the list of names.
                    self->removeRecentsButton_->setEnabled(false);
                })
        .button("Cancel")
        .show(this);
}

}  // namespace tovo
