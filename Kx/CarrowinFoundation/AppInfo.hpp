#pragma once

#include "Platform/Core/Value.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace carrowin {

// Who is running: the application's name, version and identifier from the
// build's own metadata, the machine's name and identifier, and a
// per-installation identifier kept in the keychain apart from the settings.
class AppInfo {
public:
    enum class BackgroundMode {
        audio,
        location,
        voip,
        externalAccessory,
        bluetoothCentral,
        bluetoothPeripheral,
        fetch,
        remoteNotification,
        processing,
    };
    static std::optional<BackgroundMode> backgroundMode(std::string_view rawValue);
    static std::string_view rawValue(BackgroundMode mode);

    // The information table: built from the project's name and version at
    // compile time unless replaced (tests do). The localised table, when
    // there is one, wins key by key.
    static void setMainBundleInfo(platform::Value::Dictionary info,
                                  std::optional<platform::Value::Dictionary> localizedInfo = std::nullopt);
    static platform::Value::Dictionary defaultMainBundleInfo();

    static std::optional<platform::Value> mainBundleInfoValue(std::string_view key);
    static std::optional<std::string> string(std::string_view key);
    static std::string name();
    static std::string bundleId();
    // "<short version>(<build>)" with build, or the short version alone;
    // "0.0" without a short version.
    static std::string appVersion(bool build = true);
    static bool isDebugSimulation();
    static std::vector<BackgroundMode> backgroundModes();
    static bool isEnabled(BackgroundMode mode);
    static bool isFileSharingEnabled();
    static bool isSupportOpeningDocumentsInPlace();

    static std::string deviceName();
    // The machine's identifier from /etc/machine-id in the upper-case UUID
    // form; absent when it cannot be read.
    static std::optional<std::string> deviceId();
    static void setMachineIdPath(std::filesystem::path path);
    static bool isiOSAppOnMac() { return false; }
    static constexpr bool isMac = true;
    static constexpr bool useLiquidGlass = true;
    static constexpr bool isPhone = false;
    static constexpr bool isPad = false;
    static constexpr bool isWatch = false;

    static bool logUnsatisfiableLayout();
    static void setLogUnsatisfiableLayout(bool value);

    // "XXXX-XXXX-XXXX-XXXX", made on first use and kept in the keychain
    // under the account "uniqueID" (or "uniqueID.<category>"). When the
    // keychain cannot keep it, the identifier made in this run is held in
    // memory so that it stays the same until the process ends. Only an
    // account the keychain reports empty gets a new identifier written; when
    // reading fails the stored one is left alone and the run uses its own.
    static std::string uniqueID();
    static std::string uniqueID(std::string_view category);
    static void resetUniqueID(std::optional<std::string_view> category = std::nullopt);
    static bool hasSavedUniqueID();

    static constexpr std::string_view keychainService = "com.carrowin.Brindle.AppInfo";

private:
    static std::string uniqueIDForAccount(const std::string& account);
    // NSString's Boolean reading of text.
    static bool textBoolValue(std::string_view text);
    static bool textFlag(std::string_view key);
};

} // namespace carrowin
