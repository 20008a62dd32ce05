/*
 * Builds file entries from a file-list reply or a stored record, and decides whether the local
 * copy of a listed file is up to date. The decision rests on two stamps, the md5 extended
 * attribute and the modification time: setTempFileAttributes writes them to the downloaded file at
 * the entry's temporary path, and getState reads them from the local file. Both methods share one
 * date pattern and UTC, so a stamp reads back as the text the server sent. The server's texts are
 * used whole for comparing and storing, and are cut and masked for the log.
 */
#include "Kx/Server/OlmDatabaseInfo.hpp"

#include "Kx/Server/ServerText.hpp"

#include "Kx/CarrowinFoundation/DateHelpers.hpp"
#include "Kx/CarrowinFoundation/FileManager.hpp"
#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeZone.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace kx_olm_database_info_detail {
namespace {

// getState formats with this pattern and setTempFileAttributes parses with it. A change for one of
// them alone would make a freshly stamped file compare as changed.
constexpr const char* kDatePattern = "yyyy-MM-dd HH:mm:ss";

void olmLog(const std::string& message, std::string_view function, uint64_t line) {
    kxlog(message, "OlmDatabaseInfo", function, line);
}

// A missing key and a value that is no text give the same empty result, so create needs one check
// for both.
std::optional<ServerText> text(const ServerValue& dict, std::string_view key) {
    const auto value = dict.member(key);
    return value ? value->text() : std::nullopt;
}

std::optional<int64_t> integer(const ServerValue& dict, std::string_view key) {
    const auto value = dict.member(key);
    if (!value || value->type() != ServerValue::Type::integer) return std::nullopt;
    return value->asInt();
}

} // namespace
} // namespace kx_olm_database_info_detail

std::string OlmDatabaseInfo::newUuidText() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        // Without the generator the name must still be one no other entry
        // holds; the process id, time and a counter make it so.
        static std::atomic<uint64_t> counter{0};
        // The shift binds tighter than the xor: the process id fills the upper 32 bits and the
        // counter the lower ones, so two calls within the same microsecond still differ.
        const uint64_t a = static_cast<uint64_t>(::getpid()) << 32 ^ counter++;
        const uint64_t b = static_cast<uint64_t>(carrowin::now().timeIntervalSince1970() * 1e6);
        std::memcpy(bytes, &a, 8);
        std::memcpy(bytes + 8, &b, 8);
    }
    // The high half of byte 6 becomes the version and the top two bits of byte 8 the variant,
    // whichever source filled the bytes: 0x5A in byte 6 becomes 0x4A, and 0xFF in byte 8 becomes
    // 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the closing zero make 37.
    char out[37];
    std::snprintf(out, sizeof(out), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return out;
}

// The temporary path comes from a fresh UUID and not from the listed name, so two entries with the
// same name get separate files.
OlmDatabaseInfo::OlmDatabaseInfo(ServerText name, ServerText date)
    : fileName(std::move(name)), modificationDate(std::move(date)),
      tempUrl_(carrowin::FileManager::temp(newUuidText())) {}

std::shared_ptr<OlmDatabaseInfo> OlmDatabaseInfo::create(std::string name, std::string date) {
    return std::shared_ptr<OlmDatabaseInfo>(new OlmDatabaseInfo(ServerText(std::move(name)), ServerText(std::move(date))));
}

std::shared_ptr<OlmDatabaseInfo> OlmDatabaseInfo::create(const ServerValue& dict) {
    namespace detail = kx_olm_database_info_detail;
    if (dict.type() != ServerValue::Type::dictionary) return nullptr;
    auto name = detail::text(dict, "fileName");
    if (!name) return nullptr;
    auto date = detail::text(dict, "modificationDate");
    // Without a usable "modificationDate" the entry takes its date from "uploaded"; with neither
    // it is refused.
    if (!date) date = detail::text(dict, "uploaded");
    if (!date) return nullptr;
    auto info = std::shared_ptr<OlmDatabaseInfo>(new OlmDatabaseInfo(std::move(*name), std::move(*date)));
    if (auto size = detail::integer(dict, "fileSize")) info->fileSize = *size;
    if (auto md5 = detail::text(dict, "md5")) info->md5 = std::move(*md5);
    // The range is checked before the cast, so a value such as 3 leaves the entry at unknown
    // instead of giving an enumerator that doesn't exist.
    if (auto changes = detail::integer(dict, "changes"); changes && *changes >= 0 && *changes <= 2) {
        info->changes = static_cast<ChangesType>(*changes);
    }
    info->fileType = detail::text(dict, "fileType");
    return info;
}

// The changes kind, file type, error and temporary path aren't stored, so an entry read back by
// fromJson has changes unknown, no type and a new temporary path.
nlohmann::ordered_json OlmDatabaseInfo::json() const {
    nlohmann::ordered_json out;
    out["fileName"] = fileName.wholeUnmasked();
    out["modificationDate"] = modificationDate.wholeUnmasked();
    out["fileSize"] = fileSize;
    out["md5"] = md5.wholeUnmasked();
    out["state"] = static_cast<int64_t>(state);
    return out;
}

platform::Result<std::shared_ptr<OlmDatabaseInfo>> OlmDatabaseInfo::fromJson(const nlohmann::json& json) {
    auto failure = [](const std::string& key, const std::string& why) {
        return std::unexpected(platform::Error("DecodingError", 0, "\"" + key + "\": " + why));
    };
    if (!json.is_object()) return std::unexpected(platform::Error("DecodingError", 0, "not a keyed record"));
    // Presence is checked before the lookup, because operator[] on a const json must not be given
    // a missing key, and the type is checked before get, which would throw on a mismatch.
    for (const char* key : {"fileName", "modificationDate", "md5"}) {
        if (!json.contains(key)) return failure(key, "missing");
        if (!json[key].is_string()) return failure(key, "not a text");
    }
    for (const char* key : {"fileSize", "state"}) {
        if (!json.contains(key)) return failure(key, "missing");
        if (!json[key].is_number_integer()) return failure(key, "not an integer");
    }
    const auto state = json["state"].get<int64_t>();
    if (state < 0 || state > 3) return failure("state", "not a state: " + std::to_string(state));
    auto info = create(json["fileName"].get<std::string>(), json["modificationDate"].get<std::string>());
    info->fileSize = json["fileSize"].get<int64_t>();
    info->md5 = ServerText(json["md5"].get<std::string>());
    info->state = static_cast<State>(state);
    return info;
}

int64_t OlmDatabaseInfo::estimatedFileSize() const {
    if (fileName.endsWith(".zip")) return fileSize;
    // The product is cut toward zero: a listed size of 1001 gives 300.
    return static_cast<int64_t>(static_cast<double>(fileSize) * 0.3);
}

std::string OlmDatabaseInfo::name(ChangesType changes) {
    switch (changes) {
    case ChangesType::full: return "full";
    case ChangesType::changesOnly: return "changesOnly";
    case ChangesType::unknown: break;
    }
    return "unknown";
}

std::string OlmDatabaseInfo::name(State state) {
    switch (state) {
    case State::new_: return "new";
    case State::changed: return "changed";
    case State::same: return "same";
    case State::unknown: break;
    }
    return "unknown";
}

std::string OlmDatabaseInfo::description() const {
    LoggedTextBuilder text;
    describe(text);
    return text.text();
}

void OlmDatabaseInfo::describe(LoggedTextBuilder& text) const {
    // In pieces: only what is shown of a long name is copied.
    text.append(fileName);
    text.append(": " + name(state) + ", changes: " + name(changes) + ", size=" + std::to_string(fileSize) + ", date=");
    text.append(modificationDate);
    text.append(", md5=");
    text.append(md5);
    text.append(", type=");
    if (fileType) {
        text.append(*fileType);
    } else {
        text.append("nil");
    }
}

// Mixes the same three texts that operator== compares, so equal entries hash alike. Changing the
// name, md5 or date of an entry already in a hashed container would make it unfindable there;
// state and size may change.
size_t OlmDatabaseInfo::hash() const {
    size_t seed = 0;
    for (const auto* part : {&fileName.wholeUnmasked(), &md5.wholeUnmasked(), &modificationDate.wholeUnmasked()}) {
        seed ^= std::hash<std::string>()(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}

bool OlmDatabaseInfo::getState(const std::optional<std::filesystem::path>& url) {
    namespace detail = kx_olm_database_info_detail;
    if (!url) return false;
    // Extensions are left out of the comparison, so a listed "a.zip" matches a local "a.sql".
    if (carrowin::removingPathExtension(url->filename().string()) !=
        carrowin::removingPathExtension(fileName.wholeUnmasked())) {
        return false;
    }
    detail::olmLog("[OLM] check " + description(), "getState", __LINE__);
    struct stat attributes {};
    // A missing file makes the entry new. Another failure, such as a folder that may not be
    // searched, goes to the branch below, where the repeated stat throws it and the state becomes
    // changed.
    if (::stat(url->c_str(), &attributes) != 0 && errno == ENOENT) {
        state = State::new_;
        detail::olmLog("[OLM] local file not exist", "getState", __LINE__);
    } else {
        try {
            if (::stat(url->c_str(), &attributes) != 0) throw platform::Error::fromErrno();
            const auto bytes = carrowin::FileManager::extendedAttribute(*url, std::string(md5AttributeKey));
            const auto localMd5 = bytes.utf8String();
            // The modification time, never the birth time: the stamp is
            // written there and a copy keeps it.
            const double seconds = static_cast<double>(attributes.st_mtim.tv_sec) +
                                   static_cast<double>(attributes.st_mtim.tv_nsec) / 1e9;
            // UTC is also the zone in which setTempFileAttributes parsed the date: a modification
            // time of 86400 seconds reads "1970-01-02 00:00:00" whatever the machine's own zone.
            const auto localDate =
                carrowin::dateString(platform::Date(seconds), detail::kDatePattern, carrowin::TimeZone::utc());
            if (md5 != ServerText(localMd5)) {
                detail::olmLog("[OLM] md5 is changed (localmd5 = " + loggedText(localMd5) + ")", "getState", __LINE__);
            }
            const bool md5Only = OLMServerManager::defaultManager().useOnlyMd5toCheckDB();
            if (md5Only && !(modificationDate == localDate)) {
                detail::olmLog("[OLM] date is changed (localDate = " + localDate + ")", "getState", __LINE__);
            }
            // The md5 must match in either mode. With an equal md5 but another date, the state is
            // same when md5Only is on and changed when it is off.
            if (md5 == localMd5 && (md5Only || modificationDate == localDate)) {
                detail::olmLog("[OLM] attributes are same", "getState", __LINE__);
                state = State::same;
            } else {
                detail::olmLog("[OLM] attributes are diff", "getState", __LINE__);
                state = State::changed;
            }
        } catch (const platform::Error& failure) {
            detail::olmLog("[OLM] can't get all attributes: " + failure.localizedDescription(), "getState", __LINE__);
            state = State::changed;
        }
    }
    detail::olmLog("[OLM] new state " + name(state), "getState", __LINE__);
    return true;
}

// Call this once the content at tempUrl is complete, since a later write would move the
// modification time. Failures are logged and not returned to the caller.
void OlmDatabaseInfo::setTempFileAttributes() {
    namespace detail = kx_olm_database_info_detail;
    const auto date =
        carrowin::parseDate(modificationDate.wholeUnmasked(), std::string(detail::kDatePattern), "en_US_POSIX",
                            carrowin::TimeZone::utc());
    if (md5.empty() || !date) {
        detail::olmLog("[OLM] md5 or data: " + description(), "setTempFileAttributes", __LINE__);
        return;
    }
    try {
        carrowin::FileManager::setExtendedAttribute(tempUrl_, std::string(md5AttributeKey),
                                                    platform::Data::fromString(md5.wholeUnmasked()));
    } catch (const platform::Error& failure) {
        detail::olmLog("[OLM] err: " + failure.description(), "setTempFileAttributes", __LINE__);
        return;
    }
    const double seconds = date->timeIntervalSince1970();
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; tv_sec beside it is then ignored.
    times[0].tv_nsec = UTIME_OMIT;
    // Rounding down keeps the nanoseconds from going negative, which utimensat would refuse: -0.5
    // seconds becomes -1 second plus 500000000 nanoseconds.
    times[1].tv_sec = static_cast<time_t>(std::floor(seconds));
    times[1].tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    if (::utimensat(AT_FDCWD, tempUrl_.c_str(), times, 0) != 0) {
        detail::olmLog("[OLM] err: " + platform::Error::fromErrno().description(), "setTempFileAttributes",
                       __LINE__);
        return;
    }
    detail::olmLog("[OLM] set attrs for " + description(), "setTempFileAttributes", __LINE__);
}

} // namespace kx
