#pragma once

#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <QWidget>

#include <memory>

class QCheckBox;
class QPushButton;

namespace tovo {
class CarrowinDeviceManager;
}

namespace brindle {

class Preferences;

// The General pane: launch at login, reconnection to recent devices, the
// start-up windows and the reset of remembered alert answers. It reads its
// controls once, when it is made.
class PreferencesGeneralPane : public QWidget {
    Q_OBJECT
public:
    PreferencesGeneralPane(Preferences& preferences, std::shared_ptr<tovo::CarrowinDeviceManager> manager,
                           QWidget* parent = nullptr);
    ~PreferencesGeneralPane() override;

    QCheckBox* launchOnLoginButton() const { return launchOnLogin_; }
    QCheckBox* connectOnStartButton() const { return connectOnStart_; }
    QCheckBox* showActivityButton() const { return showActivity_; }
    QCheckBox* showDeviceManagerButton() const { return showDeviceManager_; }
    QPushButton* resetAllWarningsButton() const { return resetAllWarnings_; }

    void launchOnLoginChanged();

private:
    Preferences& preferences_;
    std::shared_ptr<tovo::CarrowinDeviceManager> manager_;
    QCheckBox* launchOnLogin_;
    QCheckBox* connectOnStart_;
    QCheckBox* showActivity_;
    QCheckBox* showDeviceManager_;
    QPushButton* resetAllWarnings_;
    platform::NotificationCenter::Token observer_;
};

}  // namespace brindle
