/*
 * Turns the service's settings JSON into an OLMAccountSettings. decode() parses the text, insists
 * on an object and reads each key through small helpers that treat a missing value and one of the
 * wrong type alike, so a single odd field does not fail the whole reply. Only text that is not
 * JSON, or JSON that is not an object, is reported as a reader error. The FTP credentials arrive
 * encrypted and go through decryptSettingsField().
 */
#include "Kx/Server/Operations/OLMAccountSettings.hpp"

#include "Kx/CarrowinFoundation/AES128.hpp"
#include "Kx/CarrowinFoundation/DateHelpers.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeZone.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/Operations/JsonReaderError.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace kx {

namespace olm_account_settings_detail {
namespace {

using Json = nlohmann::json;

// A value of another type counts as missing: the number 1 gives nullopt where the text "1" gives
// "1".
std::optional<std::string> text(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Accepts JSON integers only, so "5" and 5.0 both give nullopt.
std::optional<int64_t> integer(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    // The parser stores non-negative integers as unsigned. One above INT64_MAX is refused here, as
    // the cast would turn it into a negative number.
    if (found->is_number_unsigned()) {
        const auto value = found->get<uint64_t>();
        if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(value);
    }
    return found->get<int64_t>();
}

// The flags the service sends as "0"/"1" texts where only "0" turns them off.
bool trueUnlessZero(const Json& object, const char* key) { return text(object, key) != std::optional<std::string>("0"); }
// The opposite default to trueUnlessZero(): a missing flag is off here and on there.
bool trueOnlyFor(const Json& object, const char* key, std::string_view yes) {
    const auto value = text(object, key);
    return value && *value == yes;
}

// "Role" may be one text or an array of texts. A single element that is not text discards the
// whole list, so a partial set of roles is never returned.
std::vector<std::string> roles(const Json& object) {
    if (auto one = text(object, "Role")) return {*one};
    const auto found = object.find("Role");
    if (found == object.end() || !found->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& element : *found) {
        if (!element.is_string()) return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

// Returns local hour minus server hour, using the hour now and only the first non-empty part of
// the server's time: "14:05" is read as 14. Minutes play no part.
std::optional<int64_t> serverHourOffset(const std::string& serverTime) {
    std::string first;
    size_t start = 0;
    while (start <= serverTime.size()) {
        const auto colon = serverTime.find(':', start);
        const auto end = colon == std::string::npos ? serverTime.size() : colon;
        if (end > start) {
            first = serverTime.substr(start, end - start);
            break;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (first.empty()) return std::nullopt;
    const auto serverHour = OLMAccountSettings::parseDecimal(first);
    if (!serverHour) return std::nullopt;
    const auto now = platform::Date(platform::Clock::current()->wallNow());
    const auto localHour =
        OLMAccountSettings::parseDecimal(carrowin::dateString(now, "HH", carrowin::TimeZone::current()));
    if (!localHour) return std::nullopt;
    const int64_t difference = *localHour - *serverHour;
    // Brings a difference that crosses midnight back into range: local 1 and server 23 give -22,
    // which becomes 2; local 23 and server 1 give 22, which becomes -2.
    if (difference < -12) return difference + 24;
    if (difference > 12) return difference - 24;
    return difference;
}

// The key is in "f2", the user name in "f1" and the password in "f3"; if one is missing, nothing
// is set.
void decryptFtp(const Json& object, OLMAccountSettings& settings) {
    const auto key = text(object, "f2");
    if (!key) return;
    const auto user = text(object, "f1");
    if (!user) return;
    const auto password = text(object, "f3");
    if (!password) return;
    try {
        // Both fields are decrypted before either is stored, so a failure in the second does not
        // leave a user name without its password. The failure is only logged, and the other
        // settings are still decoded.
        auto username = OLMAccountSettings::decryptSettingsField(*user, *key);
        auto clearPassword = OLMAccountSettings::decryptSettingsField(*password, *key);
        settings.ftpUsername = std::move(username);
        settings.ftpPassword = std::move(clearPassword);
    } catch (const platform::Error& error) {
        // The message names the failure only, never the key or the values.
        kxlog("decrypt ftp: " + error.localizedDescription());
    }
}

} // namespace
} // namespace olm_account_settings_detail

// The whole text must be a number: "+5" gives 5 and "-5" gives -5, while "", "+", " 5" and "12a"
// give nullopt, as does a value too large for int64_t.
std::optional<int64_t> OLMAccountSettings::parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t digitsStart = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digitsStart == text.size()) return std::nullopt;
    // Checking the characters first also refuses "+-5", which from_chars would otherwise read as
    // -5 once the plus is skipped.
    for (size_t index = digitsStart; index < text.size(); ++index) {
        if (text[index] < '0' || text[index] > '9') return std::nullopt;
    }
    // from_chars takes "-" but not "+".
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The key text is 17 characters: 16 that serve directly as the key's bytes, without base64
// decoding, and a closing "=". The field itself is base64. Each failure throws an OLMError.
std::string OLMAccountSettings::decryptSettingsField(std::string_view cipherText, std::string_view keyText) {
    if (!keyText.ends_with('=') || keyText.size() - 1 != 16) throw OLMError::otherError("Bad key length");
    const auto key = platform::Data::fromString(keyText.substr(0, 16));
    if (cipherText.empty()) throw OLMError::otherError("Bad data");
    const auto data = carrowin::base64Decoded(cipherText);
    if (!data || data->empty()) throw OLMError::otherError("Bad data");
    const auto clear = carrowin::AES128::decrypt(*data, key);
    // OpenSSL's cipher calls report 0 for a failure (a bad padding above all).
    if (!clear) throw OLMError::otherError("Failed to decrypt with status: 0");
    // The first 16 decrypted bytes are dropped and the rest is the value: 20 bytes leave 4, and
    // exactly 16 give an empty text.
    if (clear->size() < 16) throw OLMError::otherError("Failed to convert result");
    return clear->subdata(16, clear->size() - 16).utf8String();
}

OLMAccountSettings OLMAccountSettings::decode(std::string_view jsonText) {
    namespace detail = olm_account_settings_detail;
    detail::Json object;
    try {
        object = platform::parseJson(jsonText);
    } catch (const std::exception& error) {
        throw jsonReaderError(error);
    }
    // Valid JSON such as an array or a bare number gets here. It is reported in the same form as a
    // parse failure, so callers handle one kind of error.
    if (!object.is_object()) {
        throw jsonReaderError(detail::Json::type_error::create(302, "type must be object, but is " +
                                                                        std::string(object.type_name()), nullptr));
    }
    using detail::text;
    using detail::trueOnlyFor;
    using detail::trueUnlessZero;
    OLMAccountSettings settings;
    settings.databaseAutoUpdateTime = text(object, "Database auto-update time").value_or("");
    settings.databaseAutoUpdateEnabled = trueUnlessZero(object, "Enable database auto-update");
    settings.databaseAutoUpdateInterval = text(object, "Database auto-update interval").value_or("");
    settings.attendeeEachUploadIsOneSession = trueUnlessZero(object, "Each upload is one session");
    settings.attendeeEnableNamedSessions = trueUnlessZero(object, "Enable Named/Multiple Sessions");
    settings.attendeeOnlyUploadNewRosterScans = trueUnlessZero(object, "Only upload new roster scans");
    settings.forceDatabaseDownloadOnLogin = trueUnlessZero(object, "ForceDatabaseDownloadOnLogin");
    settings.setGridMode = text(object, "SetGridMode");
    // "Do not change" is stored like a missing mode. The reset has to come before the next line,
    // which reads the customer profile only when a mode remains.
    if (settings.setGridMode == std::optional<std::string>("Do not change")) settings.setGridMode.reset();
    if (settings.setGridMode) settings.customerProfile = text(object, "Customer profile");
    settings.passwordProtectionEnabled = trueOnlyFor(object, "Password protection enabled", "true");
    settings.passwordPhrase = text(object, "Password phrase");
    settings.requireLoginOnAppStart = detail::integer(object, "RequireLoginOnAppStart").value_or(0) != 0;
    settings.serverTime = text(object, "Server time");
    // The offset compares with the clock at the time of decoding, so it is right only if the reply
    // is decoded soon after it was sent.
    if (settings.serverTime) settings.serverTimeOffsetToLocal = detail::serverHourOffset(*settings.serverTime);
    settings.roles = detail::roles(object);
    settings.attendeeIdleViewURL = text(object, "MobileAttendanceIdleView");
    detail::decryptFtp(object, settings);
    settings.pin = text(object, "PIN").value_or("");
    settings.lockAppNavigation = trueOnlyFor(object, "LockAppNavigation", "1");
    settings.nameSearchMode = text(object, "Name Search Mode");
    settings.timezoneForEmergencyAndOpenEvents = text(object, "TimezoneForEmergencyAndOpenEvents");
    settings.enableHeartbeat = trueOnlyFor(object, "EnableHeartbeat", "1");
    // A missing or unreadable period leaves the default of the settings object in place.
    if (auto period = text(object, "HeartbeatPeriod").and_then(parseDecimal)) settings.heartbeatPeriod = *period;
    if (auto period = text(object, "HeartbeatPeriodForDevice").and_then(parseDecimal)) {
        settings.heartbeatPeriodForDevice = *period;
    }
    settings.disableAutoUpload = trueOnlyFor(object, "DisableAutoUpload", "1");
    settings.logRequestLimitInBytes = detail::integer(object, "LogRequestLimitInBytes");
    settings.secondCredentialColumn = text(object, "SecondCredentialColumn");
    settings.requirePin = trueOnlyFor(object, "Require Pin", "1");
    settings.salesRepCode = text(object, "SalesRepCode");
    settings.isEnabledSendSMS = trueOnlyFor(object, "isEnabledSendSMS", "1");
    // Keeps three states apart: nullopt when the service sent no text, true for "1" and false for
    // another text.
    settings.allowManualCheckinForGeofence = text(object, "AllowManualCheckinForGeofence").transform(
        [](const std::string& value) { return value == "1"; });
    return settings;
}

} // namespace kx
