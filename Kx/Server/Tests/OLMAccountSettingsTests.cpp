/*
 * Checks how OLMAccountSettings::decode turns an account's JSON text into settings: the defaults
 * for missing keys, the accepted spellings of each value, the server's hour offset and the
 * decrypted FTP login. Most tests hand decode() a small object and look at the resulting fields,
 * with tables of cases for the variants. The hour tests first fix the time zone and the clock, and
 * the FTP tests first start a log capture, since decode() depends on the former and writes to the
 * latter. Input that is not an object, or is nested too deeply, is expected to throw
 * platform::Error.
 */
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/Operations/OLMAccountSettings.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace kx {
namespace olm_account_settings_tests {
namespace {

// Sixteen characters and a closing '='. The FTP table shows that both parts count: fifteen or
// seventeen characters, or sixteen without the '=', are refused as a bad key length.
const std::string kKey = "0123456789abcdef=";
// Under kKey this is expected to decrypt to "ftpuser". The table uses it for the user name as well
// as for the password.
const std::string kUserCipher = "O/0EzA1+1VNY4svhneITg2MqpzfKOo6w+2R0FivSV0A=";
// Under the same kKey this one is expected to give empty text, which is still a successful
// decryption and not a missing value.
const std::string kSixteenBytesCipher = "O/0EzA1+1VNY4svhneITgzZgmCxu+6MzThqCEY12E3s=";

// Sets TZ for the scope and puts the previous zone back.
class OLMAccountSettingsZoneScope {
public:
    // The zone must not be null, as it goes straight to setenv(). TZ belongs to the whole process,
    // so two of these scopes must not overlap on different threads.
    explicit OLMAccountSettingsZoneScope(const char* zone) {
        const char* saved = std::getenv("TZ");
        // The text is copied before setenv() runs, because the pointer from getenv() may no longer
        // be valid once the environment changes.
        if (saved) saved_ = saved;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ at once, so that local time conversions from here
        // on use it.
        tzset();
    }
    // Restores the state exactly: a TZ that was not set before is removed again and not left
    // behind as an empty string, which the C library would treat as a setting of its own.
    ~OLMAccountSettingsZoneScope() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Without this second call the C library could go on using the zone of the scope after TZ
        // itself has been put back.
        tzset();
    }

private:
    // None means TZ was not set when the scope began, which is different from its having been set
    // to an empty string.
    std::optional<std::string> saved_;
};

TEST(OLMAccountSettingsDefaults, EmptyObjectDiffersFromInitInTheFiveFlagsAndTheGeofenceFlag) {
    // A default-constructed object has these flags off and manual check-in allowed.
    const OLMAccountSettings built;
    EXPECT_FALSE(built.databaseAutoUpdateEnabled);
    EXPECT_FALSE(built.attendeeEachUploadIsOneSession);
    EXPECT_FALSE(built.attendeeEnableNamedSessions);
    EXPECT_FALSE(built.attendeeOnlyUploadNewRosterScans);
    EXPECT_FALSE(built.forceDatabaseDownloadOnLogin);
    EXPECT_EQ(built.allowManualCheckinForGeofence, std::optional<bool>(true));

    // Decoding an object without keys is not the same as constructing one: the five flags come out
    // true, and the geofence flag comes out as none. Code that swaps one way of making settings
    // for the other changes behaviour.
    const auto decoded = OLMAccountSettings::decode("{}");
    EXPECT_TRUE(decoded.databaseAutoUpdateEnabled);
    EXPECT_TRUE(decoded.attendeeEachUploadIsOneSession);
    EXPECT_TRUE(decoded.attendeeEnableNamedSessions);
    EXPECT_TRUE(decoded.attendeeOnlyUploadNewRosterScans);
    EXPECT_TRUE(decoded.forceDatabaseDownloadOnLogin);
    EXPECT_EQ(decoded.allowManualCheckinForGeofence, std::nullopt);

    // Apart from the six fields above, the members checked here must agree, so both objects go
    // through the same expectations.
    for (const auto* settings : {&built, &decoded}) {
        EXPECT_EQ(settings->databaseAutoUpdateTime, "");
        EXPECT_EQ(settings->databaseAutoUpdateInterval, "");
        // The flags are joined into one expression, so a failure says that one of them is on but
        // not which.
        EXPECT_FALSE(settings->passwordProtectionEnabled || settings->requireLoginOnAppStart ||
                     settings->lockAppNavigation || settings->enableHeartbeat || settings->disableAutoUpload ||
                     settings->requirePin || settings->isEnabledSendSMS);
        EXPECT_EQ(settings->heartbeatPeriod, 60);
        EXPECT_EQ(settings->heartbeatPeriodForDevice, 5);
        EXPECT_TRUE(settings->roles.empty());
        EXPECT_EQ(settings->pin, "");
        // These members are optional and are tested for being present. An empty string or a zero
        // would count as set here and fail the test.
        EXPECT_FALSE(settings->setGridMode || settings->customerProfile || settings->passwordPhrase ||
                     settings->serverTime || settings->serverTimeOffsetToLocal || settings->attendeeIdleViewURL ||
                     settings->ftpUsername || settings->ftpPassword || settings->nameSearchMode ||
                     settings->timezoneForEmergencyAndOpenEvents || settings->logRequestLimitInBytes ||
                     settings->secondCredentialColumn || settings->salesRepCode || settings->pellamApiUrl ||
                     settings->pellamApiLogin || settings->pellamApiPassword);
    }
}

// The third text is a JSON string whose content looks like an object. It must fail like the others
// and not be unpacked and decoded a second time.
TEST(OLMAccountSettingsDefaults, NonObjectJsonFailsWithTheReadersError) {
    for (const char* text : {"[]", "not json", "\"{}\""}) {
        try {
            OLMAccountSettings::decode(text);
            // Reached only when decode() returned normally. An exception of a type other than
            // platform::Error is not caught below and fails the test through GoogleTest.
            ADD_FAILURE() << text;
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), "JSONDecodingError") << text;
        }
    }
}

// The reader takes the shared nesting limit: a value nested 100,000 deep is
// refused as it starts, not read whole into a tree.
TEST(OLMAccountSettingsDefaults, ValueNestedPastTheLimitFailsWithTheReadersError) {
    // The brackets are balanced and the rest of the object is well formed, so depth is the one
    // thing left to object to. Role is a telling place for it, since a value of the wrong kind
    // there otherwise just gives an empty list, as the field cases show.
    const auto deep = R"({"PIN":"1","Role":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    try {
        OLMAccountSettings::decode(deep);
        ADD_FAILURE() << "read";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "JSONDecodingError");
        // The JSON reader is expected to use the same wording and the same number as the XML-RPC
        // reader does for its nesting error.
        EXPECT_NE(error.localizedDescription().find("nested more than 256 deep"), std::string::npos)
            << error.localizedDescription();
    }
}

// The expectation is a predicate and not a value, because the cases look at members of different
// types and some look at several at once.
struct OLMAccountSettingsFieldCase {
    std::string name;
    std::string json;
    std::function<bool(const OLMAccountSettings&)> holds;
};

class OLMAccountSettingsFieldTest : public ::testing::TestWithParam<OLMAccountSettingsFieldCase> {};

TEST_P(OLMAccountSettingsFieldTest, Decodes) {
    const auto settings = OLMAccountSettings::decode(GetParam().json);
    // A failing predicate can only report false, so the JSON is printed to show which input was
    // meant.
    EXPECT_TRUE(GetParam().holds(settings)) << GetParam().json;
}

using Settings = OLMAccountSettings;
// Each flag has its own idea of true: password protection wants the exact text "true", navigation
// lock the text "1", and login on start the number 1. Auto-update is on unless the text is "0";
// the number 0 counts as missing. Heartbeats are read from text alone, so "+30" gives 30, while "
// 30" and the number 30 keep the default 60. 9223372036854775808 is one more than a signed 64-bit
// integer holds, and the default 5 stays. A role list with one item that is not text is dropped
// whole.
INSTANTIATE_TEST_SUITE_P(
    Fields, OLMAccountSettingsFieldTest,
    ::testing::Values(
        OLMAccountSettingsFieldCase{"AutoUpdateFalseTextStillEnables", R"({"Enable database auto-update":"false"})",
                                    [](const Settings& s) { return s.databaseAutoUpdateEnabled; }},
        OLMAccountSettingsFieldCase{"AutoUpdateZeroDisables", R"({"Enable database auto-update":"0"})",
                                    [](const Settings& s) { return !s.databaseAutoUpdateEnabled; }},
        OLMAccountSettingsFieldCase{"AutoUpdateNumberZeroCountsAsMissing", R"({"Enable database auto-update":0})",
                                    [](const Settings& s) { return s.databaseAutoUpdateEnabled; }},
        OLMAccountSettingsFieldCase{"PasswordProtectionOneIsFalse", R"({"Password protection enabled":"1"})",
                                    [](const Settings& s) { return !s.passwordProtectionEnabled; }},
        OLMAccountSettingsFieldCase{"PasswordProtectionTrueTextIsTrue", R"({"Password protection enabled":"true"})",
                                    [](const Settings& s) { return s.passwordProtectionEnabled; }},
        OLMAccountSettingsFieldCase{"PasswordProtectionIsCaseSensitive", R"({"Password protection enabled":"True"})",
                                    [](const Settings& s) { return !s.passwordProtectionEnabled; }},
        OLMAccountSettingsFieldCase{"LockNavigationTrueTextIsFalse", R"({"LockAppNavigation":"true"})",
                                    [](const Settings& s) { return !s.lockAppNavigation; }},
        OLMAccountSettingsFieldCase{"LockNavigationOneIsTrue", R"({"LockAppNavigation":"1"})",
                                    [](const Settings& s) { return s.lockAppNavigation; }},
        OLMAccountSettingsFieldCase{"RequireLoginTextOneIsFalse", R"({"RequireLoginOnAppStart":"1"})",
                                    [](const Settings& s) { return !s.requireLoginOnAppStart; }},
        OLMAccountSettingsFieldCase{"RequireLoginNumberOneIsTrue", R"({"RequireLoginOnAppStart":1})",
                                    [](const Settings& s) { return s.requireLoginOnAppStart; }},
        OLMAccountSettingsFieldCase{"RequireLoginNumberZeroIsFalse", R"({"RequireLoginOnAppStart":0})",
                                    [](const Settings& s) { return !s.requireLoginOnAppStart; }},
        OLMAccountSettingsFieldCase{"HeartbeatPlusThirtyIsThirty", R"({"HeartbeatPeriod":"+30"})",
                                    [](const Settings& s) { return s.heartbeatPeriod == 30; }},
        OLMAccountSettingsFieldCase{"HeartbeatLeadingSpaceKeepsSixty", R"({"HeartbeatPeriod":" 30"})",
                                    [](const Settings& s) { return s.heartbeatPeriod == 60; }},
        OLMAccountSettingsFieldCase{"HeartbeatLettersKeepSixty", R"({"HeartbeatPeriod":"abc"})",
                                    [](const Settings& s) { return s.heartbeatPeriod == 60; }},
        OLMAccountSettingsFieldCase{"HeartbeatNumberKeepsSixty", R"({"HeartbeatPeriod":30})",
                                    [](const Settings& s) { return s.heartbeatPeriod == 60; }},
        OLMAccountSettingsFieldCase{"DeviceHeartbeatMinusTwo", R"({"HeartbeatPeriodForDevice":"-2"})",
                                    [](const Settings& s) { return s.heartbeatPeriodForDevice == -2; }},
        OLMAccountSettingsFieldCase{"DeviceHeartbeatBeyondSixtyFourBitsKeepsFive",
                                    R"({"HeartbeatPeriodForDevice":"9223372036854775808"})",
                                    [](const Settings& s) { return s.heartbeatPeriodForDevice == 5; }},
        OLMAccountSettingsFieldCase{"LogLimitIsANumber", R"({"LogRequestLimitInBytes":2048})",
                                    [](const Settings& s) { return s.logRequestLimitInBytes == 2048; }},
        OLMAccountSettingsFieldCase{"LogLimitTextIsNone", R"({"LogRequestLimitInBytes":"2048"})",
                                    [](const Settings& s) { return !s.logRequestLimitInBytes; }},
        OLMAccountSettingsFieldCase{"RoleTextGivesOneElement", R"({"Role":"Manager"})",
                                    [](const Settings& s) { return s.roles == std::vector<std::string>{"Manager"}; }},
        OLMAccountSettingsFieldCase{"RoleListIsKept", R"({"Role":["A","B"]})",
                                    [](const Settings& s) { return s.roles == std::vector<std::string>{"A", "B"}; }},
        OLMAccountSettingsFieldCase{"RoleNumberGivesEmpty", R"({"Role":3})",
                                    [](const Settings& s) { return s.roles.empty(); }},
        OLMAccountSettingsFieldCase{"RoleMixedListGivesEmpty", R"({"Role":["A",1]})",
                                    [](const Settings& s) { return s.roles.empty(); }},
        OLMAccountSettingsFieldCase{"GridModeDoNotChangeDropsTheProfile",
                                    R"({"SetGridMode":"Do not change","Customer profile":"P"})",
                                    [](const Settings& s) { return !s.setGridMode && !s.customerProfile; }},
        OLMAccountSettingsFieldCase{"GridModeTextKeepsTheProfile", R"({"SetGridMode":"Grid","Customer profile":"P"})",
                                    [](const Settings& s) {
                                        // The customer profile depends on the grid mode: it is
                                        // kept here, but dropped when the mode is missing or says
                                        // "Do not change", as the neighbouring cases show.
                                        return s.setGridMode == "Grid" && s.customerProfile == "P";
                                    }},
        OLMAccountSettingsFieldCase{"NoGridModeNoProfile", R"({"Customer profile":"P"})",
                                    [](const Settings& s) { return !s.setGridMode && !s.customerProfile; }},
        OLMAccountSettingsFieldCase{"GeofenceOneIsTrue", R"({"AllowManualCheckinForGeofence":"1"})",
                                    [](const Settings& s) { return s.allowManualCheckinForGeofence == true; }},
        OLMAccountSettingsFieldCase{"GeofenceOtherTextIsFalse", R"({"AllowManualCheckinForGeofence":"yes"})",
                                    [](const Settings& s) { return s.allowManualCheckinForGeofence == false; }},
        OLMAccountSettingsFieldCase{"PellamValuesAreNotRead",
                                    R"({"PellamApiUrl":"u","PellamApiLogin":"l","PellamApiPassword":"p"})",
                                    [](const Settings& s) {
                                        // All three keys are in the JSON and the members still
                                        // stay empty: decode() does not fill them from these
                                        // names.
                                        return !s.pellamApiUrl && !s.pellamApiLogin && !s.pellamApiPassword;
                                    }},
        OLMAccountSettingsFieldCase{"SecretsAndTextsAreKept",
                                    R"({"Password phrase":"pp","PIN":"4711","Name Search Mode":"m","Role":null})",
                                    [](const Settings& s) {
                                        // The null Role stands in the same object to show that it
                                        // does not keep the other keys from being read. The PIN
                                        // stays text and is not turned into a number.
                                        return s.passwordPhrase == "pp" && s.pin == "4711" && s.nameSearchMode == "m";
                                    }}),
    [](const auto& info) { return info.param.name; });

// The zone and utcHour fix the local time, and serverTime is the text sent by the server. An
// offset of none means that no hour could be read from that text.
struct OLMAccountSettingsHourCase {
    std::string name;
    const char* zone;
    int utcHour;
    std::string serverTime;
    std::optional<int64_t> offset;
};

class OLMAccountSettingsServerHourTest : public ::testing::TestWithParam<OLMAccountSettingsHourCase> {};

TEST_P(OLMAccountSettingsServerHourTest, OffsetFollowsTheClockAndZone) {
    const auto& param = GetParam();
    // Zone and clock have to be in place before decode() runs, because the offset is worked out
    // there. Both are scope objects, so the next case starts from the previous state.
    OLMAccountSettingsZoneScope zone(param.zone);
    // 2026-01-01 00:00:00 UTC plus the hour, plus ten minutes.
    platform::testing::ManualClockScope clock(1'767'225'600.0 + param.utcHour * 3600.0 + 600.0);
    // The server time is put between the quotes unescaped, so a case must not contain a quote or a
    // backslash.
    const auto settings = OLMAccountSettings::decode(R"({"Server time":")" + param.serverTime + "\"}");
    // The text is kept as it came even where no offset can be made of it. For the empty case this
    // means a present, empty string and not none.
    EXPECT_EQ(settings.serverTime, param.serverTime);
    EXPECT_EQ(settings.serverTimeOffsetToLocal, param.offset);
}

// The offset is the local hour minus the server's hour, moved by 24 when it leaves the range from
// -12 to 12. Local 1 and server 23 give -22, so 2; local 23 and server 10 give 13, so -11; 12 and
// -12 both stay. The minutes do not enter into it. Etc/GMT-2 lies two hours ahead of UTC despite
// its sign, so 23 UTC is 1 o'clock there and the result is 2 again.
INSTANTIATE_TEST_SUITE_P(
    Table, OLMAccountSettingsServerHourTest,
    ::testing::Values(OLMAccountSettingsHourCase{"LateServerEarlyLocalWraps", "UTC", 1, "23:10", 2},
                      OLMAccountSettingsHourCase{"TwelveAheadStaysTwelve", "UTC", 22, "10:00", 12},
                      OLMAccountSettingsHourCase{"ThirteenAheadWrapsToMinusEleven", "UTC", 23, "10:00", -11},
                      OLMAccountSettingsHourCase{"TwelveBehindStaysMinusTwelve", "UTC", 0, "12:00", -12},
                      OLMAccountSettingsHourCase{"HourWithoutColon", "UTC", 5, "5", 0},
                      OLMAccountSettingsHourCase{"LoneColonHasNoOffset", "UTC", 5, ":", std::nullopt},
                      OLMAccountSettingsHourCase{"EmptyTextHasNoOffset", "UTC", 5, "", std::nullopt},
                      OLMAccountSettingsHourCase{"LettersHaveNoOffset", "UTC", 5, "ab:cd", std::nullopt},
                      OLMAccountSettingsHourCase{"LeadingColonsAreSkipped", "UTC", 5, "::03:00", 2},
                      OLMAccountSettingsHourCase{"LocalHourComesFromTheZone", "Etc/GMT-2", 23, "23:10", 2}),
    [](const auto& info) { return info.param.name; });

// When logged is none, the test demands that no decryption message appears at all, not merely that
// its text is left open.
struct OLMAccountSettingsFtpCase {
    std::string name;
    std::string json;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> logged;
};

class OLMAccountSettingsFtpTest : public ::testing::TestWithParam<OLMAccountSettingsFtpCase> {};

TEST_P(OLMAccountSettingsFtpTest, DecryptsBothOrNeither) {
    // The capture has to exist before decode() is called, as the message is written during
    // decoding.
    carrowin::testing::KxLogCapture capture;
    const auto settings = OLMAccountSettings::decode(GetParam().json);
    EXPECT_EQ(settings.ftpUsername, GetParam().user);
    EXPECT_EQ(settings.ftpPassword, GetParam().password);
    const auto log = capture.text();
    if (GetParam().logged) {
        EXPECT_NE(log.find("decrypt ftp: " + *GetParam().logged), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("decrypt ftp: "), std::string::npos) << log;
    }
    // The searched text is one character shorter than the real key, so that it also matches the
    // fifteen-character key of one case. No key in the table may show up in the log, whether
    // decryption worked or not.
    EXPECT_EQ(log.find("0123456789abcde"), std::string::npos);
    // Both cipher texts begin with these characters, so one search covers the user name and the
    // password.
    EXPECT_EQ(log.find("O/0EzA1"), std::string::npos);
}

// The keys f1, f2 and f3 carry the encrypted user name, the key and the encrypted password. None
// leaves a key out, while an empty string writes it with an empty value; the table needs both,
// since the two lead to different results. Role comes first so that each later part can begin with
// a comma.
std::string ftpJson(const std::optional<std::string>& user, const std::optional<std::string>& key,
                    const std::optional<std::string>& password) {
    std::string out = "{\"Role\":\"x\"";
    if (user) out += ",\"f1\":\"" + *user + "\"";
    if (key) out += ",\"f2\":\"" + *key + "\"";
    if (password) out += ",\"f3\":\"" + *password + "\"";
    return out + "}";
}

// User name and password are set together or not at all: a password that cannot be decrypted also
// drops a good user name. A missing part is no error and logs nothing, whereas an empty password
// is logged as bad data. "AAAA" is valid Base64 and so gets as far as the decryption, which fails,
// while "%%%" is stopped before that. The status number after "Failed to decrypt with status: " is
// left open.
INSTANTIATE_TEST_SUITE_P(
    Table, OLMAccountSettingsFtpTest,
    ::testing::Values(
        OLMAccountSettingsFtpCase{"BothDecrypt", ftpJson(kUserCipher, kKey, kUserCipher), "ftpuser", "ftpuser",
                                  std::nullopt},
        OLMAccountSettingsFtpCase{"SixteenBytesOutGiveEmptyText", ftpJson(kSixteenBytesCipher, kKey, kUserCipher), "",
                                  "ftpuser", std::nullopt},
        OLMAccountSettingsFtpCase{"KeyOfFifteenCharacters", ftpJson(kUserCipher, "0123456789abcde=", kUserCipher),
                                  std::nullopt, std::nullopt, "Bad key length"},
        OLMAccountSettingsFtpCase{"KeyOfSeventeenCharacters",
                                  ftpJson(kUserCipher, "0123456789abcdefg=", kUserCipher), std::nullopt, std::nullopt,
                                  "Bad key length"},
        OLMAccountSettingsFtpCase{"KeyWithoutEquals", ftpJson(kUserCipher, "0123456789abcdef", kUserCipher),
                                  std::nullopt, std::nullopt, "Bad key length"},
        OLMAccountSettingsFtpCase{"UserWithoutPassword", ftpJson(kUserCipher, kKey, std::nullopt), std::nullopt,
                                  std::nullopt, std::nullopt},
        OLMAccountSettingsFtpCase{"PasswordWithoutKey", ftpJson(kUserCipher, std::nullopt, kUserCipher), std::nullopt,
                                  std::nullopt, std::nullopt},
        OLMAccountSettingsFtpCase{"UndecryptablePasswordDropsTheUser", ftpJson(kUserCipher, kKey, "AAAA"),
                                  std::nullopt, std::nullopt, "Failed to decrypt with status: "},
        OLMAccountSettingsFtpCase{"PasswordNotBase64", ftpJson(kUserCipher, kKey, "%%%"), std::nullopt, std::nullopt,
                                  "Bad data"},
        OLMAccountSettingsFtpCase{"EmptyPassword", ftpJson(kUserCipher, kKey, ""), std::nullopt, std::nullopt,
                                  "Bad data"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace olm_account_settings_tests
} // namespace kx
