/*
 * Runs a settings dialog whose tab bar switches between panes. The panes are all built up front,
 * and a tab change swaps the shown one in the layout through paneChanged(). Panes are told when
 * they appear and disappear from two places: paneChanged() while the dialog is visible, and the
 * show and hide events when the dialog itself comes and goes. Both work on shown_, the current
 * pane.
 */
#include "Tovo/UI/TovoSettingsWindowController.hpp"

#include "Tovo/UI/PrefsDevicesFilterViewController.hpp"
#include "Tovo/UI/PrefsDuplicateScansViewController.hpp"
#include "Tovo/UI/PrefsHotkeysViewController.hpp"
#include "Tovo/UI/PrefsRecentsViewController.hpp"
#include "Tovo/UI/PrefsSoundsViewController.hpp"
#include "Tovo/UI/TovoStoryboard.hpp"

#include <QLayout>
#include <QTabBar>
#include <QVBoxLayout>

namespace tovo {

TovoSettingsWindowController::TovoSettingsWindowController(std::shared_ptr<CarrowinDeviceManager> manager,
                                                           QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      tabs_(new QTabBar(this)),
      paneLayout_(new QVBoxLayout) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 0, Qt::AlignHCenter);
    layout->addLayout(paneLayout_);
    // The dialog is as large as the pane it shows, and no larger or smaller:
    // only the shown pane is in the layout.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The order here is the tab order, and paneChanged() uses the tab index directly as an index
    // into this list. The dialog is the panes' Qt parent and deletes them.
    panes_ = {new PrefsRecentsViewController(manager, this), new PrefsDevicesFilterViewController(manager, this),
              new PrefsHotkeysViewController(manager, this), new PrefsSoundsViewController(manager, this),
              new PrefsDuplicateScansViewController(manager, this)};
    for (auto* pane : panes_) {
        tabs_->addTab(pane->title());
        // Panes are children of the dialog, so one not hidden explicitly would appear with it,
        // even outside the layout.
        pane->hide();
    }
    // QTabBar makes the first added tab current and signals it during the loop above. Connecting
    // afterwards skips that signal, so the first pane is put in place by the direct call below.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { paneChanged(index); });
    paneChanged(tabs_->currentIndex());
}

std::unique_ptr<TovoSettingsWindowController> TovoSettingsWindowController::instantiateFromStoryboard() {
    return TovoStoryboard::instantiate<TovoSettingsWindowController>(sceneIdentifier);
}

// Finds a pane by its class, so the accessors below do not depend on tab order; the result is null
// if no pane has that type.
template <class T>
T* TovoSettingsWindowController::pane() const {
    for (auto* candidate : panes_) {
        if (auto* typed = qobject_cast<T*>(candidate)) {
            return typed;
        }
    }
    return nullptr;
}

PrefsRecentsViewController* TovoSettingsWindowController::recentsPane() const {
    return pane<PrefsRecentsViewController>();
}
PrefsDevicesFilterViewController* TovoSettingsWindowController::devicesFilterPane() const {
    return pane<PrefsDevicesFilterViewController>();
}
PrefsHotkeysViewController* TovoSettingsWindowController::hotkeysPane() const {
    return pane<PrefsHotkeysViewController>();
}
PrefsSoundsViewController* TovoSettingsWindowController::soundsPane() const {
    return pane<PrefsSoundsViewController>();
}
PrefsDuplicateScansViewController* TovoSettingsWindowController::duplicateScansPane() const {
    return pane<PrefsDuplicateScansViewController>();
}

void TovoSettingsWindowController::selectPane(int index) { tabs_->setCurrentIndex(index); }

void TovoSettingsWindowController::paneChanged(int index) {
    // QTabBar reports -1 when it has no current tab; that or any other index outside the list
    // means no pane.
    auto* next = index >= 0 && static_cast<size_t>(index) < panes_.size() ? panes_[static_cast<size_t>(index)]
                                                                         : nullptr;
    if (next == shown_) {
        return;
    }
    if (shown_) {
        // While the dialog is hidden, the pane has already had its notice from hideEvent() or was
        // never announced, so none is sent here.
        if (isVisible()) {
            shown_->viewDidDisappear();
        }
        // removeWidget() just ends the layout's handling of the pane; it stays a child of the
        // dialog and must be hidden as well.
        paneLayout_->removeWidget(shown_);
        shown_->hide();
    }
    shown_ = next;
    if (!next) {
        return;
    }
    setWindowTitle(next->title());
    paneLayout_->addWidget(next);
    next->show();
    // During construction the dialog is not yet visible, so the first pane gets this call from
    // showEvent() instead.
    if (isVisible()) {
        next->viewWillAppear();
    }
}

void TovoSettingsWindowController::showEvent(QShowEvent* event) {
    if (shown_) {
        shown_->viewWillAppear();
    }
    QDialog::showEvent(event);
}

void TovoSettingsWindowController::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // The pane is told after the base class has handled the event, the reverse of showEvent(),
    // where the pane comes first.
    if (shown_) {
        shown_->viewDidDisappear();
    }
}

}  // namespace tovo
