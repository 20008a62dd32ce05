#pragma once

#include "Brindle/Controllers/LaunchAtLogin.hpp"

#include <memory>

namespace platform {
class UserDefaults;
}

namespace brindle {

// The application's settings store and its launch-at-login switch.
class Preferences {
public:
    static constexpr const char* helperBundleName = "com.carrowin.Brindle-macOS.LoginItemHelper";
    static constexpr const char* showActivityLogOnStartKey = "showActivityLogOnStart";
    static constexpr const char* showDeviceManagerOnStartKey = "showDeviceManagerOnStart";

    static Preferences& shared();
    Preferences(std::shared_ptr<platform::UserDefaults> defaults, LaunchAtLogin loginItem);

    const std::shared_ptr<platform::UserDefaults>& defaults() const { return defaults_; }
    LaunchAtLogin& loginItem() { return loginItem_; }
    // Throws the autostart entry's error; the entry itself keeps the state.
    void setLaunchAtLogin(bool enabled);

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
    LaunchAtLogin loginItem_;
};

}  // namespace brindle
