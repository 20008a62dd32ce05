#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The account's configuration as the service keeps it. Decoding forgives:
// each key is read on its own and a missing or mistyped value only gives its
// field the fallback. The FTP credentials arrive encrypted and are decrypted
// here; the server-hour offset is derived from the server time.
struct OLMAccountSettings {
    std::string databaseAutoUpdateTime;
    bool databaseAutoUpdateEnabled = false;
    std::string databaseAutoUpdateInterval;
    bool attendeeEachUploadIsOneSession = false;
    bool attendeeEnableNamedSessions = false;
    bool attendeeOnlyUploadNewRosterScans = false;
    bool forceDatabaseDownloadOnLogin = false;
    std::optional<std::string> setGridMode;
    std::optional<std::string> customerProfile;
    bool passwordProtectionEnabled = false;
    std::optional<std::string> passwordPhrase;
    bool requireLoginOnAppStart = false;
    std::optional<std::string> serverTime;
    std::optional<int64_t> serverTimeOffsetToLocal;
    std::vector<std::string> roles;
    std::optional<std::string> attendeeIdleViewURL;
    std::optional<std::string> ftpUsername;
    std::optional<std::string> ftpPassword;
    std::string pin;
    bool lockAppNavigation = false;
    std::optional<std::string> nameSearchMode;
    std::optional<std::string> timezoneForEmergencyAndOpenEvents;
    bool enableHeartbeat = false;
    int64_t heartbeatPeriod = 60;
    int64_t heartbeatPeriodForDevice = 5;
    bool disableAutoUpload = false;
    std::optional<int64_t> logRequestLimitInBytes;
    std::optional<std::string> secondCredentialColumn;
    bool requirePin = false;
    std::optional<std::string> salesRepCode;
    std::optional<std::string> pellamApiUrl;
    std::optional<std::string> pellamApiLogin;
    std::optional<std::string> pellamApiPassword;
    bool isEnabledSendSMS = false;
    std::optional<bool> allowManualCheckinForGeofence = true;

    // Decodes the JSON text. Throws platform::Error only when the text is
    // not JSON or not an object (the JSON reader's error).
    static OLMAccountSettings decode(std::string_view json);

    // Throws OLMError::otherError with "Bad key length", "Bad data",
    // "Failed to decrypt with status: <n>" or "Failed to convert result".
    static std::string decryptSettingsField(std::string_view cipherText, std::string_view keyText);

    // Optional sign and ASCII digits only, within 64 bits.
    static std::optional<int64_t> parseDecimal(std::string_view text);
};

} // namespace kx
