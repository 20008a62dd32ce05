/*
 * Joins the settings store and the login item in one object, with a process-wide instance that is
 * built on the first call to shared().
 */
#include "Brindle/Controllers/Preferences.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

namespace brindle {

Preferences& Preferences::shared() {
    static Preferences preferences(platform::UserDefaults::standard(), LaunchAtLogin::forCurrentUser(helperBundleName));
    return preferences;
}

Preferences::Preferences(std::shared_ptr<platform::UserDefaults> defaults, LaunchAtLogin loginItem)
    : defaults_(std::move(defaults)), loginItem_(std::move(loginItem)) {}

// Nothing is written to the defaults here, so no second copy can disagree with the entry.
void Preferences::setLaunchAtLogin(bool enabled) {
    if (enabled) {
        loginItem_.registerItem();
    } else {
        loginItem_.unregisterItem();
    }
}

}  // namespace brindle
