#pragma once

#include <filesystem>
#include <string>

namespace brindle {

// Launch at login through an XDG autostart entry: a desktop file in
// $XDG_CONFIG_HOME/autostart named after the login item.
class LaunchAtLogin {
public:
    enum class Status { notRegistered, enabled, notFound };

    LaunchAtLogin(std::string identifier, std::filesystem::path autostartFolder, std::string executable);
    // $XDG_CONFIG_HOME/autostart (or ~/.config/autostart) and this program.
    static LaunchAtLogin forCurrentUser(std::string identifier);

    Status status() const;
    // Throw platform::Error with the file system's error.
    void registerItem();
    void unregisterItem();

    std::filesystem::path entryPath() const;

private:
    std::string identifier_;
    std::filesystem::path folder_;
    std::string executable_;
};

}  // namespace brindle
