/*
 * Common behaviour of the option panes: it connects their controls to the host's buttons and
 * checks which posts may be on together. viewDidLoad() runs once the child widgets exist and
 * routes user changes to controlChanged(), which looks up the host among the ancestors and has it
 * refresh its buttons. Controls a pane connects itself are marked beforehand and skipped.
 * checkPostOptions() may show a message or an alert; accepting the alert switches the other posts
 * off, updates the device and saves its options.
 */
#include "Tovo/UI/DeviceViewControllers/DeviceOptionsViewController.hpp"

#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/UI/DeviceDetailsViewController.hpp"
#include "Tovo/UI/TovoAlert.hpp"
#include "Tovo/UI/TovoMessageViewController.hpp"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QPointer>
#include <QSpinBox>

namespace tovo {

namespace device_options_view_controller_detail {
namespace {

constexpr const char* hasActionProperty = "tovoHasAction";

std::string joinedNames(const std::vector<std::string>& names, const std::string& separator) {
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            joined += separator;
        }
        joined += names[i];
    }
    return joined;
}

// "A, B and C": every name but the last joined with ", ".
std::string allOffText(const std::vector<std::string>& names) {
    if (names.empty()) {
        return {};
    }
    // Taking end() - 1 is valid only because the empty list has already returned.
    std::vector<std::string> head(names.begin(), names.end() - 1);
    if (head.empty()) {
        return names.back();
    }
    return joinedNames(head, ", ") + " and " + names.back();
}

// The scroll bars of a combo box's list and the editor of a spin box belong
// to that control, which is wired itself.
bool isPartOfCompoundControl(const QWidget* widget, const QWidget* pane) {
    // The walk stops at the pane, so a combo box further out can't exclude the pane's own
    // controls.
    for (auto* ancestor = widget->parentWidget(); ancestor && ancestor != pane; ancestor = ancestor->parentWidget()) {
        if (qobject_cast<const QComboBox*>(ancestor) || qobject_cast<const QAbstractSpinBox*>(ancestor)) {
            return true;
        }
    }
    return false;
}

}  // namespace
}  // namespace device_options_view_controller_detail

DeviceOptionsViewController::DeviceOptionsViewController(QWidget* parent) : QWidget(parent) {}

DeviceOptionsViewController::~DeviceOptionsViewController() = default;

std::shared_ptr<CarrowinDeviceManager> DeviceOptionsViewController::manager() const {
    // Falls back to the shared manager also when the one that was set has since been destroyed.
    // Callers still test the result for null.
    if (auto held = manager_.lock()) {
        return held;
    }
    return CarrowinDeviceManager::shared();
}

void DeviceOptionsViewController::markHasAction(QWidget* control) {
    control->setProperty(device_options_view_controller_detail::hasActionProperty, true);
}

void DeviceOptionsViewController::viewDidLoad() {
    // findChildren walks the whole tree depth-first.
    for (auto* widget : findChildren<QWidget*>()) {
        if (widget->property(device_options_view_controller_detail::hasActionProperty).toBool() ||
            device_options_view_controller_detail::isPartOfCompoundControl(widget, this)) {
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            connect(button, &QAbstractButton::clicked, this, &DeviceOptionsViewController::controlChanged);
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // activated is emitted only for the user's choices, so filling a combo box or setting
            // its index from code does not reach the host. The value signals of sliders, spin
            // boxes and date edits below do fire on changes from code.
            connect(combo, &QComboBox::activated, this, &DeviceOptionsViewController::controlChanged);
        } else if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
            connect(slider, &QAbstractSlider::valueChanged, this, &DeviceOptionsViewController::controlChanged);
        } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            connect(spin, &QSpinBox::valueChanged, this, &DeviceOptionsViewController::controlChanged);
        } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget)) {
            connect(doubleSpin, &QDoubleSpinBox::valueChanged, this, &DeviceOptionsViewController::controlChanged);
        } else if (auto* picker = qobject_cast<QDateTimeEdit*>(widget)) {
            connect(picker, &QDateTimeEdit::dateTimeChanged, this, &DeviceOptionsViewController::controlChanged);
        } else {
            continue;
        }
        // Marking the widget after connecting keeps a second call of viewDidLoad() from connecting
        // it twice.
        markHasAction(widget);
    }
}

DeviceDetailsViewController* DeviceOptionsViewController::host() const {
    // The host keeps its panes inside its scroll area's content.
    for (auto* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* details = qobject_cast<DeviceDetailsViewController*>(ancestor)) {
            return details;
        }
    }
    return nullptr;
}

void DeviceOptionsViewController::updateHostButtons() const {
    // A pane that is not placed inside a host has no buttons to refresh, and the call does
    // nothing.
    if (auto* details = host()) {
        details->updateApplyButtons();
    }
}

void DeviceOptionsViewController::controlChanged() {
    updateHostButtons();
}

void DeviceOptionsViewController::checkPostOptions(const std::vector<QComboBox*>& popups,
                                                   const std::vector<std::string>& names,
                                                   std::function<void()> turnedOff) {
    using namespace device_options_view_controller_detail;
    // Names are looked up with the pop-ups' indexes, so lists of different lengths are refused.
    if (loading_ || popups.empty() || popups.size() != names.size()) {
        return;
    }
    updateHostButtons();
    size_t onCount = 0;
    for (auto* popup : popups) {
        // Item 0 is OFF. An empty pop-up has index -1 and counts as off too.
        if (popup->currentIndex() >= 1) {
            ++onCount;
        }
    }
    // This message does not depend on the manager's warning setting, which is read only below.
    if (onCount == 0) {
        TovoMessageViewController::showMessage(
            this, "Select at least one value to post.\n\n" + allOffText(names) + " are OFF", 3.0, [] {});
        return;
    }
    auto owner = manager();
    if (!owner || !owner->showWarningForOneDataType.load()) {
        return;
    }
    // There is a conflict only if the pop-up just changed is on and at least one other is as well.
    if (onCount < 2 || popups.front()->currentIndex() < 1) {
        return;
    }
    std::vector<std::string> others;
    for (size_t i = 1; i < popups.size(); ++i) {
        if (popups[i]->currentIndex() >= 1) {
            others.push_back(names[i]);
        }
    }
    // For the names CSN, Userdata and TID with indexes 1, 2 and 0, others holds just Userdata, and
    // the alert says "Userdata post must be OFF to post CSN data".
    const std::string a = joinedNames(others, " and ");
    std::string b = names.front();
    if (b == "Userdata" && popups.front()->currentText() == "NDEF") {
        b = "NDEF";
    }
    // The button's handler may run after widgets are gone, so it keeps guarded pointers. All other
    // pop-ups are included, as setting one that is already off to 0 changes nothing.
    std::vector<QPointer<QComboBox>> rest;
    for (size_t i = 1; i < popups.size(); ++i) {
        rest.emplace_back(popups[i]);
    }
    QPointer<DeviceOptionsViewController> self(this);
    TovoAlert alert(a + " post must be OFF to post " + b + " data", "Set " + a + " post to OFF?");
    alert.button("Set to Off", [self, rest, turnedOff] {
        if (!self) {
            return;
        }
        for (const auto& popup : rest) {
            if (popup) {
                popup->setCurrentIndex(0);
            }
        }
        // Runs before updateDevice(), so that whatever it changes in the controls is copied to the
        // device and saved as well.
        if (turnedOff) {
            turnedOff();
        }
        if (auto shown = self->device()) {
            // The device must take over the controls' values before saveOptions() is given it, or
            // the old posts would be saved.
            self->updateDevice();
            if (auto owner = self->manager()) {
                owner->saveOptions(shown);
            }
        }
        // setCurrentIndex() does not emit activated, so the host has to be refreshed explicitly.
        self->updateHostButtons();
    });
    alert.cancelButton();
    alert.show(this);
}

}  // namespace tovo
