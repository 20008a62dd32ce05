/*
 * Brings a folder's copy of a picture up to date with the service. downloadImage() first asks for
 * the picture's size, date and md5 and compares them with the local file; only when they differ
 * does it run a GetPictureOperation, which writes the bytes over the file. The server's date and
 * md5 are then stored on the file itself, as its modification time and an extended attribute, and
 * the next call compares against them. Results reach the caller through the main queue.
 */
#include "Kx/Server/Operations/GetPictureOperation.hpp"

#include "Kx/CarrowinFoundation/DateHelpers.hpp"
#include "Kx/CarrowinFoundation/FileManager.hpp"
#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeZone.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/GetPictureInfoOperation.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace kx {

namespace get_picture_operation_detail {
namespace {

// Written by setLocal() and read by getLocalPicInfo(): under a changed name, the md5 of pictures
// already stored would no longer be found.
constexpr const char* kMd5Attribute = "com.carrowin.md5";

// Rebuilds from the file the three texts the service would send for it, so that the two can be
// compared as they are: a file of 48213 bytes gives the size "48213". The md5 is the one stored at
// download, not one computed from the bytes. A platform::Error gives nullopt, which equals no
// server info and so leads to a new download.
std::optional<OLMPictureInfo> getLocalPicInfo(const std::filesystem::path& url) {
    try {
        auto md5 = carrowin::FileManager::extendedAttribute(url, kMd5Attribute).hexString();
        for (auto& c : md5) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        struct stat status{};
        if (::stat(url.c_str(), &status) != 0) throw OLMError::failToGetAttributes();
        // The platform keeps no settable birth time: the server's date lives
        // in the modification time.
        const double seconds = static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9;
        const auto date = carrowin::dateString(platform::Date(seconds), "yyyy-MM-dd HH:mm:ss",
                                               carrowin::TimeZone::current());
        const auto size = std::to_string(status.st_size);
        kxlog("size: " + size + ", date: " + date + ", md5: " + md5);
        return OLMPictureInfo{ServerText(size), ServerText(date), ServerText(md5)};
    } catch (const platform::Error& error) {
        kxlog("error: " + error.description());
        return std::nullopt;
    }
}

// Marks a freshly written file with the server's date and md5. Failures are only logged, so the
// download still counts as done. If the time cannot be set, the md5 is not written either. A date
// that does not parse is replaced by the current time.
void setLocal(const OLMPictureInfo& info, const std::filesystem::path& url) {
    const auto date = carrowin::parseDate(info.date.wholeUnmasked())
                          .value_or(platform::Date(platform::Clock::current()->wallNow()));
    // The size is what the file system reports for the bytes written; it is
    // never imposed on the file.
    const double seconds = date.timeIntervalSince1970();
    // Rounding down keeps the nanoseconds from going negative, which utimensat refuses: -0.25
    // seconds becomes -1 second plus 750000000 nanoseconds.
    const double whole = std::floor(seconds);
    const timespec stamp{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
    const timespec times[2] = {stamp, stamp};
    if (::utimensat(AT_FDCWD, url.c_str(), times, 0) != 0) {
        kxlog("error: " + platform::Error::posix(errno).description());
        return;
    }
    try {
        carrowin::FileManager::setExtendedAttribute(url, kMd5Attribute, platform::Data::fromHex(info.md5.wholeUnmasked()));
    } catch (const platform::Error& error) {
        kxlog("error: " + error.description());
    }
}

// Posts the completion to the main queue instead of calling it in place, so it never runs inside
// the caller's own stack frame.
void answer(std::function<void(std::expected<OLMServerManager::DownloadImageStatus, platform::Error>)> complete,
            std::expected<OLMServerManager::DownloadImageStatus, platform::Error> result) {
    platform::DispatchQueue::main()->async([complete = std::move(complete), result] { complete(result); });
}

} // namespace
} // namespace get_picture_operation_detail

std::shared_ptr<GetPictureOperation> GetPictureOperation::create(std::string filename,
                                                                 const std::filesystem::path& folder,
                                                                 Completion complete) {
    return std::shared_ptr<GetPictureOperation>(new GetPictureOperation(std::move(filename), folder, std::move(complete)));
}

// The name is joined to the folder as it stands; callers check it with isSafeName() first, as
// downloadImage() does.
GetPictureOperation::GetPictureOperation(std::string filename, const std::filesystem::path& folder,
                                         Completion complete)
    : OLMServerOperation("olm.getPicture", AcceptType::binary),
      filename_(std::move(filename)),
      localFileURL_(folder / filename_) {
    kxlog("filename = " + filename_);
    setTimeout(30);
    auto shared = std::make_shared<Completion>(std::move(complete));
    setFailureHandler([shared](platform::Error error) { (*shared)(std::unexpected(std::move(error))); });
    setSuccessHandler([shared] { (*shared)({}); });
}

// A "/" is refused anywhere because it could name another folder, and a leading one would make the
// path join drop the folder altogether. A NUL is refused because the C file calls would end the
// path there: "a\0b" would reach the file "a".
bool GetPictureOperation::isSafeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::vector<KxXMLRPCValue> GetPictureOperation::getParams(bool hidePasswordValue) const {
    return GetPictureInfoOperation::pictureParams(filename_, hidePasswordValue);
}

std::optional<HeaderFields> GetPictureOperation::getAdditionalHeaderFields(bool) {
    return HeaderFields{{"Connection", "keep-alive"}};
}

// The picture is written where the reply is read, off the main queue,
// straight from the value read: its bytes are not copied.
void GetPictureOperation::storeServerResponse(const std::optional<ServerValue>& response) {
    // A missing reply and a reply without binary data both fall through to the throw, and the
    // local file is not touched.
    if (const auto* bytes = response ? response->data() : nullptr) {
        save(*bytes, localFileURL_);
        return;
    }
    throw OLMError::badServerResponse(response);
}

std::string OLMServerManager::description(DownloadImageStatus status) {
    switch (status) {
    case DownloadImageStatus::downloaded: return "Downloaded";
    case DownloadImageStatus::updated: return "Updated";
    case DownloadImageStatus::skipped: return "Skipped";
    }
    // A status the switch does not name reads as "Downloaded".
    return "Downloaded";
}

// Runs two requests in sequence, the second started from the first one's completion. Each way out
// goes through answer(), and the completion is moved along the chain, so it is called by whichever
// step ends it. The name and folder are captured by value because the caller's references may be
// gone when the reply arrives.
void OLMServerManager::downloadImage(
    const std::string& name, const std::filesystem::path& folder,
    std::function<void(std::expected<DownloadImageStatus, platform::Error>)> complete) {
    namespace detail = get_picture_operation_detail;
    // The name comes from the service: it must not lead out of the folder.
    if (!GetPictureOperation::isSafeName(name)) {
        detail::answer(std::move(complete), std::unexpected(OLMError::otherError("Bad picture name")));
        return;
    }
    const auto localURL = folder / name;
    auto info = GetPictureInfoOperation::create(
        name, [name, folder, localURL, complete = std::move(complete)](auto result) mutable {
            if (!result) {
                detail::answer(std::move(complete), std::unexpected(result.error()));
                return;
            }
            const auto serverInfo = *result;
            // The outcome is settled before the fetch, since afterwards the file exists in either
            // case. An existence check that fails counts as no file and leads to a download.
            auto outcome = DownloadImageStatus::downloaded;
            std::error_code ignored;
            if (std::filesystem::exists(localURL, ignored)) {
                if (detail::getLocalPicInfo(localURL) == std::optional<OLMPictureInfo>(serverInfo)) {
                    detail::answer(std::move(complete), DownloadImageStatus::skipped);
                    return;
                }
                outcome = DownloadImageStatus::updated;
            }
            auto picture = GetPictureOperation::create(
                name, folder, [serverInfo, localURL, outcome, complete = std::move(complete)](auto fetched) mutable {
                    if (!fetched) {
                        detail::answer(std::move(complete), std::unexpected(fetched.error()));
                        return;
                    }
                    // This has to follow the writing of the bytes, which would otherwise reset the
                    // modification time to the moment of the write.
                    detail::setLocal(serverInfo, localURL);
                    detail::answer(std::move(complete), outcome);
                });
            defaultManager().execute(picture);
        });
    defaultManager().execute(info);
}

} // namespace kx
