// The batch download: each listed entry fetched into its own temporary file,
// extracted when zipped, stamped and acknowledged.
#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/DatabaseArchive.hpp"
#include "Kx/Server/Operations/DownloadDatabases.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sys/stat.h>

namespace kx {

namespace kx_database_batch_download_detail {
namespace {

using DatabaseList = OLMServerManager::DatabaseList;

void olmLog(const std::string& message, std::string_view function, uint64_t line) {
    kxlog(message, "OLMServerManager", function, line);
}

// Six significant digits at most: 0.123456789 gives "0.123457".
std::string number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%g", value);
    return buffer;
}

// An empty batch, or a nothing announced, must give no NaN or infinity.
double fraction(double done, double received, double total) {
    if (total <= 0) return 0;
    // With 300 bytes done, 100 received and 1000 in total this gives 0.4. The value isn't capped,
    // so it can pass 1 when more arrives than the list announced.
    return (done + received) / total;
}

std::string percent(int64_t received, int64_t expected) {
    if (expected == 0) return "0";
    const double value = 100.0 * static_cast<double>(received) / static_cast<double>(expected);
    if (!std::isfinite(value)) return "0";
    // Lies just below the largest int64_t, so the cast stays defined. The fraction is cut off: 2
    // of 3 gives "66".
    constexpr double limit = 9.2e18;
    return std::to_string(static_cast<int64_t>(std::clamp(value, -limit, limit)));
}

// The target is kept beside the operation because it differs from the entry's tempUrl when the
// download is zipped.
struct Prepared {
    std::shared_ptr<GetDatabaseOperation> operation;
    std::filesystem::path target;
};

Prepared prepare(const std::shared_ptr<OlmDatabaseInfo>& info, const std::string& version) {
    olmLog("[OLM] dl: " + info->description(), "download", __LINE__);
    // A changes-only file needs a local copy to build on, so a new entry is requested in full even
    // if the server offers changes. This uses the state that getState set before; an entry still
    // at unknown doesn't count as new.
    const bool changesOnly = info->state != OlmDatabaseInfo::State::new_ &&
                             info->changes == OlmDatabaseInfo::ChangesType::changesOnly;
    olmLog(std::string("[OLM] dl changesOnly: ") + (changesOnly ? "true" : "false"), "download", __LINE__);
    std::string name = info->fileName.wholeUnmasked();
    std::filesystem::path target = info->tempUrl();
    // The archive gets a path of its own beside tempUrl, which must stay free because unzipDb
    // moves the extracted database there without replacing anything.
    if (OLMServerManager::defaultManager().downloadZippedDatabases()) {
        name = carrowin::removingPathExtension(info->fileName.wholeUnmasked(), std::nullopt, "zip");
        target += ".zip";
    }
    // The type goes back to the service as it listed it.
    auto type = info->fileType ? std::optional<std::string>(info->fileType->wholeUnmasked()) : std::nullopt;
    return {GetDatabaseOperation::create(version, name, changesOnly, std::move(type), target), target};
}

// Puts the archive's database at tempUrl. A failure is the entry's error;
// false tells it apart from an earlier attempt's error still in the entry.
bool unzipDb(const std::shared_ptr<OlmDatabaseInfo>& info, const std::filesystem::path& archive) {
    // Without zipping the download was written straight to tempUrl, so there is nothing to extract
    // and the entry counts as done.
    if (!OLMServerManager::defaultManager().downloadZippedDatabases()) return true;
    bool extracted = false;
    std::optional<std::filesystem::path> folder;
    try {
        folder = DatabaseArchive::makePrivateFolder();
        DatabaseArchive::extract(archive, *folder);
        // One file directly in the folder: a listed name with a "/" in it
        // names nothing there.
        const auto expected = ServerText(carrowin::removingPathExtension(info->fileName.wholeUnmasked(), std::nullopt, "sql"));
        const auto& expectedName = expected.wholeUnmasked();
        struct stat found {};
        const auto source = *folder / expectedName;
        // lstat doesn't follow a link, so the entry has to be a regular file itself. The checks on
        // slashes and dots keep the joined path a direct child of the private folder.
        if (expectedName.find('/') != std::string::npos || expected == "." || expected == ".." ||
            ::lstat(source.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) {
            throw OLMError::otherError(ServerText("No " + expectedName + " in the archive"));
        }
        // Fails with EEXIST if something is already at tempUrl, instead of replacing it. Like
        // other renames it can't cross file systems; either failure ends up as the entry's error.
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, info->tempUrl().c_str(), RENAME_NOREPLACE) != 0) {
            throw platform::Error::fromErrno();
        }
        extracted = true;
    } catch (const platform::Error& error) {
        olmLog("[OLM] unzip error: " + loggedErrorDescription(error), "unzipDb", __LINE__);
        info->error = error;
    }
    std::error_code ignored;
    // The private folder and the archive are removed after success and failure alike. The folder
    // is unset when creating it was what failed.
    if (folder) std::filesystem::remove_all(*folder, ignored);
    std::filesystem::remove(archive, ignored);
    return extracted;
}

// Runs the operation; the completion gets its outcome. Made outside any
// co_await expression, which GCC 12 mishandles lambdas in.
std::function<void(std::function<void(platform::Result<void>)>)> runner(std::shared_ptr<OLMServerOperation> operation) {
    return [operation](std::function<void(platform::Result<void>)> done) {
        // Both handlers need the same completion, so it is shared between them rather than moved
        // into one. They are set before execute, so that an early outcome isn't missed.
        auto shared = std::make_shared<std::function<void(platform::Result<void>)>>(std::move(done));
        operation->setSuccessHandler([shared] { (*shared)({}); });
        operation->setFailureHandler([shared](platform::Error error) { (*shared)(std::unexpected(std::move(error))); });
        OLMServerManager::defaultManager().execute(operation);
    };
}

// Takes the entry by value, so the coroutine keeps it alive while suspended. Without a login, or
// with one of another form than OlmAccount, nothing is sent and the caller sees success; a failed
// acknowledgement is thrown.
platform::Task<void> sendDownloadAck(std::shared_ptr<OlmDatabaseInfo> info) {
    const auto login = OLMServerManager::defaultManager().loginInfo();
    if (!login || !std::holds_alternative<OLMServerManager::OlmAccount>(login->form())) co_return;
    auto operation = DownloadAckOperation::create(info);
    auto awaiter = platform::awaitCallback<platform::Result<void>>(runner(operation));
    auto result = co_await awaiter;
    if (!result) throw std::move(result).error();
}

// Records the error on the entry and lets the batch go on, so callers learn of failures by looking
// at the entries afterwards.
void failed(const std::shared_ptr<OlmDatabaseInfo>& info, platform::Error error) {
    olmLog("[OLM] downloading " + info->fileName.logged() + " error: " + loggedErrorDescription(error), "download",
           __LINE__);
    info->error = std::move(error);
}

// Adds the listed sizes, not the bytes a transfer really brings, so progress is measured against
// the server's announcement.
int64_t totalOf(const DatabaseList& list) {
    int64_t total = 0;
    for (const auto& info : list) total += info->fileSize;
    return total;
}

// Shared by the steps of one callback batch and kept alive by their handlers. The done count moves
// on the main queue, between one entry and the next.
struct BatchState {
    double total = 0;
    double done = 0;
    std::function<void(double)> progress;
    std::function<void()> complete;
    std::string version;
};

// Handles the first entry and passes the rest to a later call of itself. For entries A and B it
// downloads A, finishes it on a global queue, returns to the main queue, does the same for B, and
// the call with the empty list completes the batch. The next call is queued rather than nested, so
// the stack doesn't grow with the list.
void downloadDatabases(DatabaseList databases, std::shared_ptr<BatchState> state) {
    if (databases.empty()) {
        olmLog("[OLM] dl finished", "downloadDatabases", __LINE__);
        // Queued even for a batch that was empty from the start, so the completion doesn't run
        // inside the caller's own call.
        platform::DispatchQueue::main()->async([state] {
            if (state->complete) state->complete();
        });
        return;
    }
    auto info = databases.front();
    databases.erase(databases.begin());
    auto prepared = prepare(info, state->version);
    // Rendered once: a line per received piece must not cost the whole name.
    auto name = info->fileName.logged();
    prepared.operation->setProgressHandler([state, name = std::move(name)](int64_t received, int64_t expected) {
        olmLog("[OLM] progress of " + name + ": " + percent(received, expected) + "%", "downloadDatabases", __LINE__);
        const auto value = fraction(state->done, static_cast<double>(received), state->total);
        olmLog("[OLM] downloading: " + number(value), "download", __LINE__);
        if (state->progress) state->progress(value);
    });
    // Common end for success and failure, copied into both handlers. It holds the remaining list
    // by value, since this call has returned long before the transfer ends.
    auto finish = [state, info, databases](std::optional<platform::Error> error, std::filesystem::path target) {
        // Extraction and stamping block on the disk, so they run on a global queue and not where
        // the handler was called.
        platform::DispatchQueue::global(platform::QoS::userInitiated)->async(
            [state, info, databases, error = std::move(error), target = std::move(target)]() mutable {
            if (error) {
                failed(info, std::move(*error));
            } else {
                const bool extracted = unzipDb(info, target);
                info->setTempFileAttributes();
                // A download the client marks as failed is no download to
                // acknowledge.
                const auto login = OLMServerManager::defaultManager().loginInfo();
                if (extracted && login && std::holds_alternative<OLMServerManager::OlmAccount>(login->form())) {
                    // Sent without waiting: the next entry doesn't depend on the answer, and a
                    // failure isn't recorded on this entry.
                    OLMServerManager::defaultManager().execute(DownloadAckOperation::create(info));
                }
            }
            platform::DispatchQueue::main()->async([=] {
                // A failed entry adds its listed size too, so the progress of later entries still
                // runs toward the full total. The count is raised before the next entry starts,
                // because its progress builds on it.
                state->done += static_cast<double>(info->fileSize);
                downloadDatabases(databases, state);
            });
        });
    };
    prepared.operation->setSuccessHandler([finish, target = prepared.target] { finish(std::nullopt, target); });
    prepared.operation->setFailureHandler(
        [finish, target = prepared.target](platform::Error error) { finish(std::move(error), target); });
    OLMServerManager::defaultManager().execute(prepared.operation);
}

} // namespace
} // namespace kx_database_batch_download_detail

// Downloads the entries one after another, suspending for each transfer. A failed transfer or
// acknowledgement is stored on its entry, and the loop goes on. The parameters are taken by value
// because the coroutine outlives the expression that started it.
platform::Task<void> OLMServerManager::download(DatabaseList databases, std::string version, bool ack,
                                                std::function<void(double)> progress) {
    namespace detail = kx_database_batch_download_detail;
    const double total = static_cast<double>(detail::totalOf(databases));
    detail::olmLog("[OLM] dl total bytes = " + std::to_string(detail::totalOf(databases)), "download", __LINE__);
    double done = 0;
    for (const auto& info : databases) {
        auto prepared = detail::prepare(info, version);
        // Rendered once: a line per received piece must not cost the whole
        // name.
        auto name = info->fileName.logged();
        // Capturing done by reference works because it lives in the coroutine's frame, which stays
        // in place while the transfer runs.
        prepared.operation->setProgressHandler([&done, total, name = std::move(name), progress](int64_t received,
                                                                                                int64_t expected) {
            const auto value = detail::fraction(done, static_cast<double>(received), total);
            detail::olmLog("[OLM] downloading: " + detail::number(value) + ", progress of " + name + ": " +
                               detail::percent(received, expected) + "%",
                           "download", __LINE__);
            if (progress) progress(value);
        });
        // Keeps a handle to the operation so that its progress handler can be cleared after the
        // wait.
        auto operation = prepared.operation;
        auto awaiter = platform::awaitCallback<platform::Result<void>>(detail::runner(operation));
        auto result = co_await awaiter;
        // The handlers hold the counter by reference; none may run later.
        operation->setProgressHandler(nullptr);
        if (!result) {
            detail::failed(info, std::move(result).error());
        } else {
            std::optional<platform::Error> ackError;
            if (ack) {
                try {
                    auto acknowledged = detail::sendDownloadAck(info);
                    co_await acknowledged;
                } catch (const platform::Error& error) {
                    // Carried out of the catch block, so a failed acknowledgement marks this entry
                    // instead of ending the whole batch.
                    ackError = error;
                }
            }
            if (ackError) {
                detail::failed(info, std::move(*ackError));
            } else {
                detail::unzipDb(info, prepared.target);
                info->setTempFileAttributes();
            }
        }
        // With listed sizes of 300 and 700, the second entry starts at 300 of 1000, a progress of
        // 0.3, whether or not the first one succeeded.
        done += static_cast<double>(info->fileSize);
    }
    detail::olmLog("[OLM] dl finished", "download", __LINE__);
}

// Returns as soon as the first transfer is handed over; the remaining work is driven by handlers
// that share the state. Either callback may be empty.
void OLMServerManager::download(const DatabaseList& databases, const std::string& version,
                                std::function<void(double)> progress, std::function<void()> complete) {
    namespace detail = kx_database_batch_download_detail;
    auto state = std::make_shared<detail::BatchState>();
    // Summed over the full list up front, because the steps that follow see a list that shrinks by
    // one entry at a time.
    state->total = static_cast<double>(detail::totalOf(databases));
    state->progress = std::move(progress);
    state->complete = std::move(complete);
    state->version = version;
    detail::olmLog("[OLM] total bytes = " + std::to_string(detail::totalOf(databases)), "download", __LINE__);
    detail::downloadDatabases(databases, state);
}

} // namespace kx
