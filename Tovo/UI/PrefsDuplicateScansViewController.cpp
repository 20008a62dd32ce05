/*
 * Shows a manager's duplicate-scan settings in three exclusive radio buttons, a time-out field and
 * a reset button, and writes each user change straight back to the manager. loadControls carries
 * state from the manager to the widgets; radioButtonClicked and newAfterTimeoutChanged carry it
 * the other way. The widgets hold no setting of their own, so the manager stays the single source.
 * An observer is attached while the pane is on screen, and scan events that arrive through it end
 * in another loadControls. Without a manager the handlers do nothing.
 */
#include "Tovo/UI/PrefsDuplicateScansViewController.hpp"

#include "Kx/UI/Alert.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/UI/ObserverForwarder.hpp"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace tovo {

// Signals are connected before loadControls fills the widgets, so loading must not look like user
// input. The radio buttons are wired to clicked, which Qt does not emit for setChecked, and the
// spin box is muted inside loadControls.
PrefsDuplicateScansViewController::PrefsDuplicateScansViewController(std::shared_ptr<CarrowinDeviceManager> manager,
                                                                     QWidget* parent)
    : PreferencesViewController(std::move(manager), parent),
      observer_(std::make_shared<ObserverForwarder<PrefsDuplicateScansViewController>>(this)),
      disableButton_(new QRadioButton("Post all scans", this)),
      keepHistoryButton_(new QRadioButton("Only post new scans", this)),
      newAfterTimeoutButton_(new QRadioButton("Post as new after time-out", this)),
      resetHistoryButton_(new QPushButton("Reset history…", this)),
      newAfterTimeoutField_(new QSpinBox(this)) {
    setWindowTitle("Duplicate Scans");
    auto* group = new QButtonGroup(this);
    auto* layout = new QGridLayout(this);
    layout->addWidget(disableButton_, 0, 0, 1, 2);
    layout->addWidget(keepHistoryButton_, 1, 0);
    layout->addWidget(resetHistoryButton_, 1, 1);
    layout->addWidget(newAfterTimeoutButton_, 2, 0);
    layout->addWidget(newAfterTimeoutField_, 2, 1);
    layout->addWidget(new QLabel("seconds", this), 2, 2);
    layout->setRowStretch(3, 1);
    for (auto* button : {disableButton_, keepHistoryButton_, newAfterTimeoutButton_}) {
        // The group makes the buttons exclusive, so checking one unchecks the others. By the time
        // clicked arrives the check marks are already updated, which radioButtonClicked relies on
        // when it reads isChecked.
        group->addButton(button);
        connect(button, &QRadioButton::clicked, this, [this, button] { radioButtonClicked(button); });
    }
    // A negative time-out would make every scan new at once.
    newAfterTimeoutField_->setRange(0, timeoutLimit);
    connect(newAfterTimeoutField_, &QSpinBox::valueChanged, this, [this] { newAfterTimeoutChanged(); });
    connect(resetHistoryButton_, &QPushButton::clicked, this, [this] { resetHistoryClicked(); });
    loadControls();
}

PrefsDuplicateScansViewController::~PrefsDuplicateScansViewController() {
    // The observer was built with this pane's raw pointer, so it is taken off the manager here as
    // well, in case the pane is destroyed without viewDidDisappear having run.
    if (auto shown = manager()) {
        shown->removeEventObserver(observer_);
    }
}

// True only when the stored value exists, is an array and has at least one entry. A missing
// manager, a missing key and a value of another type all count as no history.
bool PrefsDuplicateScansViewController::hasHistory() const {
    auto shown = manager();
    if (!shown) {
        return false;
    }
    const auto stored = shown->userDefaults()->object(CarrowinDeviceManager::rfidScansKey);
    const auto texts = stored ? stored->asArray() : std::nullopt;
    return texts && !texts->empty();
}

void PrefsDuplicateScansViewController::loadControls() {
    auto shown = manager();
    if (!shown) {
        return;
    }
    // Exactly one comparison below is true for a known filter. Qt ignores unchecking the checked
    // button of an exclusive group, so going from disabled to onlyPostNewScans leaves
    // disableButton_ checked until the next line checks keepHistoryButton_, which clears it.
    const auto filter = shown->duplicateScanFilter();
    disableButton_->setChecked(filter == DuplicateScanFilter::disabled);
    keepHistoryButton_->setChecked(filter == DuplicateScanFilter::onlyPostNewScans);
    newAfterTimeoutButton_->setChecked(filter == DuplicateScanFilter::postAsNewAfterTimeout);
    {
        // setValue emits valueChanged, which would send the shown number back to the manager. The
        // field holds whole seconds from 0 to timeoutLimit, so a stored 2.7 shows as 2 and 5000 as
        // 3600; the blocker keeps such a rounded or clamped value from replacing the stored one.
        const QSignalBlocker quiet(newAfterTimeoutField_);
        newAfterTimeoutField_->setValue(static_cast<int>(std::trunc(shown->duplicateScanFilterTimeout())));
    }
    newAfterTimeoutField_->setEnabled(filter == DuplicateScanFilter::postAsNewAfterTimeout);
    // Resetting needs both the filter that uses the history and something in it to remove.
    resetHistoryButton_->setEnabled(filter == DuplicateScanFilter::onlyPostNewScans && hasHistory());
}

// Pairs with viewDidDisappear: both pass the same observer_, so the registration made here is the
// one removed there.
void PrefsDuplicateScansViewController::viewWillAppear() {
    if (auto shown = manager()) {
        shown->addEventObserver(observer_);
    }
}

void PrefsDuplicateScansViewController::viewDidDisappear() {
    if (auto shown = manager()) {
        shown->removeEventObserver(observer_);
    }
}

// The sender is compared with the three buttons to pick the filter; an unknown sender changes no
// filter but still refreshes which controls are enabled. The filter is set first, then the
// time-out field and reset button follow the check marks, by the same rules as in loadControls.
void PrefsDuplicateScansViewController::radioButtonClicked(QObject* sender) {
    auto shown = manager();
    if (!shown) {
        return;
    }
    if (sender == disableButton_) {
        shown->setDuplicateScanFilter(DuplicateScanFilter::disabled);
    } else if (sender == keepHistoryButton_) {
        shown->setDuplicateScanFilter(DuplicateScanFilter::onlyPostNewScans);
    } else if (sender == newAfterTimeoutButton_) {
        shown->setDuplicateScanFilter(DuplicateScanFilter::postAsNewAfterTimeout);
    }
    newAfterTimeoutField_->setEnabled(newAfterTimeoutButton_->isChecked());
    resetHistoryButton_->setEnabled(keepHistoryButton_->isChecked() && hasHistory());
}

// Runs for each change of value, so stepping from 5 to 8 writes 6, 7 and 8. The lower bound
// repeats the field's own range and keeps a negative time-out from reaching the manager.
void PrefsDuplicateScansViewController::newAfterTimeoutChanged() {
    if (auto shown = manager()) {
        shown->setDuplicateScanFilterTimeout(static_cast<double>(std::max(0, newAfterTimeoutField_->value())));
    }
}

void PrefsDuplicateScansViewController::resetHistoryClicked() {
    // The answer handler holds a QPointer, so a Yes that arrives after the pane is gone does
    // nothing.
    QPointer<PrefsDuplicateScansViewController> self(this);
    kx::Alert("Are you sure to empty collected data?", "")
        .button("Yes",
                [self] {
                    if (!self) {
                        return;
                    }
                    if (auto manager = self->manager()) {
                        manager->resetFilterScansDatabase();
                    }
                    // Set directly instead of asking hasHistory again, as the history has just
                    // been reset; a later scan event brings the button back through loadControls.
                    self->resetHistoryButton_->setEnabled(false);
                })
        .button("No")
        .show(this);
}

void PrefsDuplicateScansViewController::handleSerialDeviceManager(const Event& event) {
    // Other kinds of event are ignored, as they do not bring a reload of the history state.
    if (event.kind == Event::Kind::recieved || event.kind == Event::Kind::filtered) {
        loadControls();
    }
}

}  // namespace tovo
