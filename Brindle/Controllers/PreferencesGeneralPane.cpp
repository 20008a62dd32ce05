/*
 * Builds a settings pane whose controls are filled from three places: the login item's status, the
 * device manager and the defaults store. The controls are set first and connected afterwards, and
 * each click then writes straight back to its own source, with no separate apply step. The reset
 * button also follows a notification, so it can change while the pane is open.
 */
#include "Brindle/Controllers/PreferencesGeneralPane.hpp"

#include "Brindle/Controllers/Preferences.hpp"
#include "Kx/UI/Alert.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace brindle {

PreferencesGeneralPane::PreferencesGeneralPane(Preferences& preferences,
                                               std::shared_ptr<tovo::CarrowinDeviceManager> manager, QWidget* parent)
    : QWidget(parent),
      preferences_(preferences),
      manager_(std::move(manager)),
      launchOnLogin_(new QCheckBox(tr("Launch Brindle at login"), this)),
      connectOnStart_(new QCheckBox(tr("Connect to recent devices on start"), this)),
      showActivity_(new QCheckBox(tr("Show the activity log on start"), this)),
      showDeviceManager_(new QCheckBox(tr("Show the device manager on start"), this)),
      resetAllWarnings_(new QPushButton(tr("Reset All Warnings"), this)) {
    setWindowTitle(tr("General"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(launchOnLogin_);
    layout->addWidget(connectOnStart_);
    layout->addSpacing(8);
    layout->addWidget(showActivity_);
    layout->addWidget(showDeviceManager_);
    layout->addSpacing(8);
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(new QLabel(tr("Alerts you chose not to see again:"), this));
    resetRow->addWidget(resetAllWarnings_);
    resetRow->addStretch();
    layout->addLayout(resetRow);
    layout->addStretch();

    auto defaults = preferences_.defaults();
    // Only the enabled status ticks the box; notRegistered and notFound both leave it clear.
    launchOnLogin_->setChecked(preferences_.loginItem().status() == LaunchAtLogin::Status::enabled);
    // Without a manager the box starts clear.
    connectOnStart_->setChecked(manager_ && manager_->connectToLastRecentDevicesEnabled());
    showActivity_->setChecked(defaults->value<bool>(Preferences::showActivityLogOnStartKey, true));
    showDeviceManager_->setChecked(defaults->value<bool>(Preferences::showDeviceManagerOnStartKey, true));
    resetAllWarnings_->setEnabled(kx::Alert::hasSavedDontAskAgain());

    // The observer is held by the notification centre and not by Qt, so it takes a guarded pointer
    // that turns null when the pane is destroyed.
    QPointer<PreferencesGeneralPane> self(this);
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        kx::Alert::suppressionButtonsUpdated, nullptr, nullptr, [self](const platform::Notification&) {
            if (self) {
                self->resetAllWarnings_->setEnabled(kx::Alert::hasSavedDontAskAgain());
            }
        });

    // clicked comes from the user's action and not from setChecked(), so putting the box back
    // after a failure does not run the handler again.
    connect(launchOnLogin_, &QCheckBox::clicked, this, [this] { launchOnLoginChanged(); });
    connect(connectOnStart_, &QCheckBox::clicked, this, [this](bool on) {
        if (manager_) {
            manager_->setConnectToLastRecentDevicesEnabled(on);
        }
    });
    // The lambda holds its own shared pointer to the store, so the store lives at least as long as
    // the connection.
    connect(showActivity_, &QCheckBox::clicked, this, [defaults](bool on) {
        defaults->set(Preferences::showActivityLogOnStartKey, platform::Value(on));
    });
    connect(showDeviceManager_, &QCheckBox::clicked, this, [defaults](bool on) {
        defaults->set(Preferences::showDeviceManagerOnStartKey, platform::Value(on));
    });
    // The click leaves the button's state alone; the observer above reads it afresh when the
    // notification arrives.
    connect(resetAllWarnings_, &QPushButton::clicked, this, [] { kx::Alert::resetDontAskAgain(); });
}

PreferencesGeneralPane::~PreferencesGeneralPane() {
    // Uses the token kept from the constructor; without this the centre would keep an observer for
    // a pane that is gone.
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void PreferencesGeneralPane::launchOnLoginChanged() {
    try {
        // The box has already flipped when clicked arrives, so isChecked() is the state the user
        // wants.
        preferences_.setLaunchAtLogin(launchOnLogin_->isChecked());
    } catch (const std::exception& e) {
        // The box shows what the autostart entry really is, not what the
        // user asked for and did not get.
        launchOnLogin_->setChecked(preferences_.loginItem().status() == LaunchAtLogin::Status::enabled);
        // Comes after the box is corrected, so the alert never stands over a wrong tick.
        kx::Alert(e.what()).show(this);
    }
}

}  // namespace brindle
