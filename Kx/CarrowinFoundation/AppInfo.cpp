/*
 * Answers questions about the running application and machine from an in-memory information table,
 * the host name, the machine-id file, the user defaults and the keychain. Table getters go through
 * mainBundleInfoValue, which looks in the localised table before the main one, and fall back to a
 * default when a key is missing or has the wrong type. Unique identifiers take a separate path
 * through uniqueIDForAccount, which falls back to memory when the keychain fails. Both paths share
 * one State object but use different locks.
 */
#include "Kx/CarrowinFoundation/AppInfo.hpp"

#include "Platform/Keychain/Keychain.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#ifndef BRINDLE_APPLICATION_NAME
// Used when the build defines no value. Each macro must be a string literal, since the name is
// joined to the bundle identifier prefix at compile time.
#define BRINDLE_APPLICATION_NAME "Brindle"
#endif
#ifndef BRINDLE_APPLICATION_VERSION
#define BRINDLE_APPLICATION_VERSION "0.0"
#endif
#ifndef BRINDLE_APPLICATION_BUILD
#define BRINDLE_APPLICATION_BUILD ""
#endif

namespace carrowin {

namespace {

// Serves both directions of the name mapping. A mode missing here would get an empty rawValue and
// never be recognised in the table, so extend it together with the enumeration and the array size.
constexpr std::array<std::pair<AppInfo::BackgroundMode, std::string_view>, 9> backgroundModeNames{{
    {AppInfo::BackgroundMode::audio, "audio"},
    {AppInfo::BackgroundMode::location, "location"},
    {AppInfo::BackgroundMode::voip, "voip"},
    {AppInfo::BackgroundMode::externalAccessory, "external-accessory"},
    {AppInfo::BackgroundMode::bluetoothCentral, "bluetooth-central"},
    {AppInfo::BackgroundMode::bluetoothPeripheral, "bluetooth-peripheral"},
    {AppInfo::BackgroundMode::fetch, "fetch"},
    {AppInfo::BackgroundMode::remoteNotification, "remote-notification"},
    {AppInfo::BackgroundMode::processing, "processing"},
}};

// The first mutex guards the two tables and the machine-id path; identifierMutex guards
// unsavedIdentifiers and is held during keychain calls, which therefore don't block table lookups.
struct State {
    std::mutex mutex;
    std::optional<platform::Value::Dictionary> info;
    std::optional<platform::Value::Dictionary> localizedInfo;
    std::filesystem::path machineIdPath = "/etc/machine-id";
    // Identifiers the keychain could not keep, by account.
    std::map<std::string, std::string> unsavedIdentifiers;
    // One identifier is made at a time, so two first callers agree.
    std::mutex identifierMutex;
};

// A function-local static is built on first use, thread-safely, so it also works during static
// initialisation elsewhere.
State& state() {
    static State instance;
    return instance;
}

constexpr std::string_view uniqueIDAccount = "uniqueID";

std::string newIdentifier() {
    std::random_device random;
    std::array<uint8_t, 16> bytes{};
    for (auto& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    // A version 4 (random) UUID, as the platform's UUID type makes.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    std::string identifier;
    // Only the first 16 of the 32 digits are used, that is bytes 0 to 7, with hyphens before
    // digits 4, 8 and 12. The version digit from bytes[6] lands at index 12, so the last group
    // starts with 4.
    for (size_t i = 0; i < 16; ++i) {
        if (i > 0 && i % 4 == 0) {
            identifier += '-';
        }
        identifier += hex[i];
    }
    return identifier;
}

} // namespace

std::optional<AppInfo::BackgroundMode> AppInfo::backgroundMode(std::string_view rawValue) {
    for (const auto& [mode, name] : backgroundModeNames) {
        if (name == rawValue) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string_view AppInfo::rawValue(BackgroundMode mode) {
    for (const auto& [candidate, name] : backgroundModeNames) {
        if (candidate == mode) {
            return name;
        }
    }
    return {};
}

platform::Value::Dictionary AppInfo::defaultMainBundleInfo() {
    platform::Value::Dictionary info{
        {"CFBundleExecutable", platform::Value(BRINDLE_APPLICATION_NAME)},
        {"CFBundleName", platform::Value(BRINDLE_APPLICATION_NAME)},
        {"CFBundleIdentifier", platform::Value("com.carrowin." BRINDLE_APPLICATION_NAME)},
        {"CFBundleShortVersionString", platform::Value(BRINDLE_APPLICATION_VERSION)},
    };
    // An empty build text leaves the key out, so appVersion omits the parentheses instead of
    // showing "()".
    if (std::string_view(BRINDLE_APPLICATION_BUILD).size() > 0) {
        info.emplace("CFBundleVersion", platform::Value(BRINDLE_APPLICATION_BUILD));
    }
    return info;
}

// Replaces both tables at once; leaving out localizedInfo clears an earlier localised table.
void AppInfo::setMainBundleInfo(platform::Value::Dictionary info,
                                std::optional<platform::Value::Dictionary> localizedInfo) {
    std::lock_guard lock(state().mutex);
    state().info = std::move(info);
    state().localizedInfo = std::move(localizedInfo);
}

std::optional<platform::Value> AppInfo::mainBundleInfoValue(std::string_view key) {
    std::lock_guard lock(state().mutex);
    // The default is built at the first lookup, so a table set beforehand is kept.
    if (!state().info) {
        state().info = defaultMainBundleInfo();
    }
    for (const auto& table : {state().localizedInfo, state().info}) {
        if (!table) {
            continue;
        }
        if (auto found = table->find(key); found != table->end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

std::optional<std::string> AppInfo::string(std::string_view key) {
    // A value of another type counts as missing: a number under the key gives absent and is not
    // converted.
    auto value = mainBundleInfoValue(key);
    if (!value || value->type() != platform::Value::Type::string) {
        return std::nullopt;
    }
    return value->asString();
}

std::string AppInfo::name() { return string("CFBundleExecutable").value_or(""); }

std::string AppInfo::bundleId() { return string("CFBundleIdentifier").value_or(""); }

// "1.2" with build "34" gives "1.2(34)". Without a short version the result is "0.0" even if a
// build is present.
std::string AppInfo::appVersion(bool build) {
    auto version = string("CFBundleShortVersionString");
    if (!version) {
        return "0.0";
    }
    if (!build) {
        return *version;
    }
    auto buildText = string("CFBundleVersion");
    return buildText ? *version + "(" + *buildText + ")" : *version;
}

// Only a real boolean counts here; the text "YES" gives false, unlike in textFlag.
bool AppInfo::isDebugSimulation() {
    auto value = mainBundleInfoValue("DEBUG_SIMULATION");
    return value && value->type() == platform::Value::Type::boolean && *value->asBool();
}

std::vector<AppInfo::BackgroundMode> AppInfo::backgroundModes() {
    auto value = mainBundleInfoValue("UIBackgroundModes");
    if (!value || value->type() != platform::Value::Type::array) {
        return {};
    }
    const auto entries = value->asArray();
    std::vector<BackgroundMode> modes;
    // One entry that isn't text voids the whole list, while an unknown name is just skipped:
    // "audio" with the number 5 gives nothing, "audio" with "foo" gives audio.
    for (const auto& entry : *entries) {
        if (entry.type() != platform::Value::Type::string) {
            return {};
        }
        if (auto mode = backgroundMode(*entry.asString())) {
            modes.push_back(*mode);
        }
    }
    return modes;
}

bool AppInfo::isEnabled(BackgroundMode mode) {
    const auto modes = backgroundModes();
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Skips leading spaces, one sign and any zeros, then lets the next character decide: " -007" and
// "yes" are true, "000", "no" and "0x1" are false. The casts to unsigned char matter because
// isspace is undefined for negative values.
bool AppInfo::textBoolValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    while (i < text.size() && text[i] == '0') {
        ++i;
    }
    if (i >= text.size()) {
        return false;
    }
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The flag has to be stored as text; a real boolean true reads as false, since string gives absent
// for it.
bool AppInfo::textFlag(std::string_view key) {
    auto text = string(key);
    return text && textBoolValue(*text);
}

bool AppInfo::isFileSharingEnabled() { return textFlag("UIFileSharingEnabled"); }

bool AppInfo::isSupportOpeningDocumentsInPlace() { return textFlag("LSSupportsOpeningDocumentsInPlace"); }

std::string AppInfo::deviceName() {
    // The zeroed buffer is one byte longer than the length passed on, so the name stays terminated
    // even if it is cut off.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return "localhost";
    }
    return name;
}

void AppInfo::setMachineIdPath(std::filesystem::path path) {
    std::lock_guard lock(state().mutex);
    state().machineIdPath = std::move(path);
}

std::optional<std::string> AppInfo::deviceId() {
    std::filesystem::path path;
    {
        // The path is copied under the lock so that the file is read without holding it.
        std::lock_guard lock(state().mutex);
        path = state().machineIdPath;
    }
    std::ifstream in(path);
    std::string id;
    // Takes the first word of the file, which drops the trailing newline; any length other than 32
    // gives absent.
    if (!(in >> id) || id.size() != 32) {
        return std::nullopt;
    }
    std::string uuid;
    for (size_t i = 0; i < id.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(id[i]))) {
            return std::nullopt;
        }
        // Puts hyphens after 8, 12, 16 and 20 digits, giving groups of 8, 4, 4, 4 and 12.
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            uuid += '-';
        }
        uuid += static_cast<char>(std::toupper(static_cast<unsigned char>(id[i])));
    }
    return uuid;
}

bool AppInfo::logUnsatisfiableLayout() {
    return platform::UserDefaults::standard()->value<bool>("_UIConstraintBasedLayoutLogUnsatisfiable", false);
}

void AppInfo::setLogUnsatisfiableLayout(bool value) {
    platform::UserDefaults::standard()->set("_UIConstraintBasedLayoutLogUnsatisfiable", platform::Value(value));
}

std::string AppInfo::uniqueID() { return uniqueIDForAccount(std::string(uniqueIDAccount)); }

std::string AppInfo::uniqueID(std::string_view category) {
    return uniqueIDForAccount(std::string(uniqueIDAccount) + "." + std::string(category));
}

// The outer level of stored says whether reading worked, the inner one whether an entry exists.
// The lock spans reading, making and storing, so two threads asking first can't create different
// identifiers.
std::string AppInfo::uniqueIDForAccount(const std::string& account) {
    auto keychain = platform::Keychain::shared();
    std::lock_guard lock(state().identifierMutex);
    auto stored = keychain->read(keychainService, account);
    if (stored && *stored) {
        return (*stored)->utf8String();
    }
    auto& unsaved = state().unsavedIdentifiers;
    auto held = unsaved.find(account);
    // An identifier already handed out in this run is reused, and is the one stored once the
    // keychain works again, so callers don't see it change.
    const std::string identifier = held != unsaved.end() ? held->second : newIdentifier();
    if (!stored) {
        // The keychain may well hold an identifier it could not hand out
        // now: writing would replace it for good, so this run makes do with
        // one of its own.
        unsaved[account] = identifier;
        return identifier;
    }
    // After a successful store the keychain is the source and the memory copy goes; otherwise the
    // copy keeps later calls consistent.
    if (keychain->store(keychainService, account, platform::Data::fromString(identifier))) {
        unsaved.erase(account);
    } else {
        unsaved[account] = identifier;
    }
    return identifier;
}

void AppInfo::resetUniqueID(std::optional<std::string_view> category) {
    // Must spell the account as uniqueID does, or the wrong entry is removed. An empty category
    // gives "uniqueID.", which differs from no category.
    const std::string account =
        category ? std::string(uniqueIDAccount) + "." + std::string(*category) : std::string(uniqueIDAccount);
    auto keychain = platform::Keychain::shared();
    std::lock_guard lock(state().identifierMutex);
    (void)keychain->remove(keychainService, account);
    // Without this, the next uniqueID call could write the old identifier back into the keychain.
    state().unsavedIdentifiers.erase(account);
}

// Looks at the account without a category only; a failed read and an identifier held just in
// memory both count as not saved.
bool AppInfo::hasSavedUniqueID() {
    auto stored = platform::Keychain::shared()->read(keychainService, std::string(uniqueIDAccount));
    return stored && stored->has_value();
}

} // namespace carrowin
