// The update check: the service's file lists merged, and each listed entry
// that has a local copy judged against it.
#include "Kx/CarrowinFoundation/LogDescriptions.hpp"
#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/DownloadDatabases.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include <algorithm>

namespace kx {

namespace kx_database_update_check_detail {
namespace {

using DatabaseList = OLMServerManager::DatabaseList;
using Completion = std::function<void(platform::Result<DatabaseList>)>;

void olmLog(const std::string& message, std::string_view function, uint64_t line) {
    kxlog(message, "OLMServerManager", function, line);
}

// Byte order of UTF-8 is code-point order; no locale takes part.
DatabaseList sorted(DatabaseList list) {
    // Stable, so entries with the same file name keep the order they came in: after a merge, the
    // first version's entry stays ahead of the second's. The comparison dereferences the pointers,
    // so the list must hold no null entry.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->fileName < b->fileName; });
    return list;
}

// The list as inlineDescription() writes it, as log lines show a server's
// text: the entries past the cut are measured, not kept.
std::string listText(const DatabaseList& list) {
    LoggedTextBuilder text;
    text.append("[");
    bool first = true;
    for (const auto& info : list) {
        if (!first) text.append(", ");
        first = false;
        // Its description always holds a comma: wrapped, as lists wrap
        // such entries.
        text.append("(");
        info->describe(text);
        text.append(")");
    }
    text.append("]");
    return text.text();
}

std::string namesText(const std::vector<std::filesystem::path>& urls) {
    std::vector<std::string> names;
    for (const auto& url : urls) names.push_back(url.filename().string());
    return carrowin::inlineDescription(names);
}

platform::Error noLocalFiles() { return OLMError::otherError("Failed to check server databases"); }

// Entries that have a local copy, each with its state set.
DatabaseList paired(const DatabaseList& list, const std::vector<std::filesystem::path>& urls) {
    DatabaseList kept;
    for (const auto& info : list) {
        // Both names are compared without their extension, so a server entry "results.zip" pairs
        // with a local "results.sql". The comparison is exact, upper and lower case included.
        const auto base = carrowin::removingPathExtension(info->fileName.wholeUnmasked());
        std::optional<std::filesystem::path> local;
        // The first match wins: with "results.sql" and "results.db" both local, the one earlier in
        // urls is judged.
        for (const auto& url : urls) {
            if (carrowin::removingPathExtension(url.filename().string()) == base) {
                local = url;
                break;
            }
        }
        // getState is called without a local file too, with an empty optional, and its result
        // decides whether the entry stays. The kept list shares its entries with the incoming one,
        // so a state set here shows through both.
        if (info->getState(local)) kept.push_back(info);
    }
    return kept;
}

// Sends one file list request with the force flag "1" and turns its two handlers into one Result.
// complete is called without a check, so it must not be empty.
void runList(const std::string& version, const std::optional<std::string>& deviceId, double timeout,
             Completion complete) {
    auto operation = GetFileListOperation::create("1", version, deviceId);
    operation->setTimeout(timeout);
    // The handler is stored in the operation itself; a strong pointer there would form a cycle and
    // keep the operation alive.
    std::weak_ptr<GetFileListOperation> weak = operation;
    auto shared = std::make_shared<Completion>(std::move(complete));
    operation->setSuccessHandler([weak, shared] {
        // A list that was not filled in, or an operation already gone, is reported as an empty
        // list and not as an error.
        auto self = weak.lock();
        (*shared)(self ? self->filelist.value_or(DatabaseList{}) : DatabaseList{});
    });
    operation->setFailureHandler([shared](platform::Error error) { (*shared)(std::unexpected(std::move(error))); });
    OLMServerManager::defaultManager().execute(operation);
}

// Coroutine form of runList. The parameters are taken by value because the coroutine frame must
// own them while it is suspended. A failed Result becomes a thrown platform::Error, which
// getDatabaseInfo catches.
platform::Task<DatabaseList> getFileList(std::string version, std::optional<std::string> deviceId) {
    // GCC 12 mishandles lambdas made inside a co_await expression.
    std::function<void(Completion)> start = [version, deviceId](Completion done) {
        // The limit is 5 here against 30 in the callback forms; the coroutine
        // checkForServerUpdates can come through here up to three times per version.
        runList(version, deviceId, 5, std::move(done));
    };
    auto awaiter = platform::awaitCallback<platform::Result<DatabaseList>>(std::move(start));
    auto result = co_await awaiter;
    if (!result) throw std::move(result).error();
    co_return std::move(*result);
}

} // namespace
} // namespace kx_database_update_check_detail

// Asks for the lists one after the other: the second request starts inside the completion of the
// first, whether that one worked or not. One list is enough for success; if both fail, the caller
// gets the second error. Versions past the second are ignored.
void OLMServerManager::getDatabaseInfo(const std::vector<std::string>& versions,
                                       const std::optional<std::string>& deviceId,
                                       std::function<void(platform::Result<DatabaseList>)> complete) {
    namespace detail = kx_database_update_check_detail;
    // An empty versions list still sends one request, for "1.0".
    const std::string first = versions.empty() ? "1.0" : versions[0];
    // Copied out now, since the lambda below may run after the vector behind the versions
    // reference is gone.
    std::optional<std::string> second;
    if (versions.size() >= 2) second = versions[1];
    detail::runList(first, deviceId, 30, [second, complete](platform::Result<DatabaseList> firstResult) {
        if (!firstResult) {
            detail::olmLog("[OLM] warning: failed to get list ver.1: " + loggedErrorText(firstResult.error()),
                           "getDatabaseInfo", __LINE__);
        }
        if (!second) {
            complete(firstResult ? platform::Result<DatabaseList>(detail::sorted(*firstResult)) : firstResult);
            return;
        }
        detail::runList(*second, std::nullopt, 30, [firstResult, complete](platform::Result<DatabaseList> result) {
            if (!result) {
                detail::olmLog("[OLM] warning: failed to get list ver.3: " + loggedErrorText(result.error()),
                               "getDatabaseInfo", __LINE__);
                complete(firstResult ? platform::Result<DatabaseList>(detail::sorted(*firstResult)) : result);
                return;
            }
            // A failed first request counts as an empty list. Names found in both lists are not
            // joined: [b, a] and [a, c] give [a, a, b, c], with the first version's a in front.
            DatabaseList merged = firstResult ? *firstResult : DatabaseList{};
            merged.insert(merged.end(), result->begin(), result->end());
            complete(detail::sorted(std::move(merged)));
        });
    });
}

// Same merge as the callback form, with errors as exceptions. Here the first error is the one
// thrown when both requests fail, so it is kept until the second has been tried.
platform::Task<OLMServerManager::DatabaseList> OLMServerManager::getDatabaseInfo(std::vector<std::string> versions,
                                                                                 std::optional<std::string> deviceId) {
    namespace detail = kx_database_update_check_detail;
    const std::string first = versions.empty() ? "1.0" : versions[0];
    std::optional<DatabaseList> firstList;
    std::optional<platform::Error> firstError;
    try {
        auto task = detail::getFileList(first, deviceId);
        firstList = co_await task;
    } catch (platform::Error& error) {
        detail::olmLog("[OLM] warning: failed to get list ver.1: " + loggedErrorText(error), "getDatabaseInfo",
                       __LINE__);
        // Moved after the log line has read it. After this block exactly one of firstList and
        // firstError is set, which the dereferences below rely on.
        firstError = std::move(error);
    }
    if (versions.size() < 2) {
        if (!firstList) throw std::move(*firstError);
        co_return detail::sorted(std::move(*firstList));
    }
    try {
        auto task = detail::getFileList(versions[1], deviceId);
        auto secondList = co_await task;
        DatabaseList merged = firstList.value_or(DatabaseList{});
        merged.insert(merged.end(), secondList.begin(), secondList.end());
        co_return detail::sorted(std::move(merged));
    } catch (const platform::Error& error) {
        detail::olmLog("[OLM] warning: failed to get list ver.3: " + loggedErrorText(error), "getDatabaseInfo",
                       __LINE__);
        if (!firstList) throw std::move(*firstError);
    }
    // Reached when the second request failed but the first gave a list: a good second list has
    // already returned, and two failures have already thrown.
    co_return detail::sorted(std::move(*firstList));
}

// Makes a single round, without the retries of the coroutine form. The log lines show the list
// before and after it is paired with the local files.
void OLMServerManager::checkForServerUpdates(const std::vector<std::filesystem::path>& localFiles,
                                             const std::vector<std::string>& versions,
                                             const std::optional<std::string>& deviceId,
                                             std::function<void(platform::Result<DatabaseList>)> complete) {
    namespace detail = kx_database_update_check_detail;
    // Completes before this function returns and sends no request, so a caller must be ready for
    // that direct call.
    if (localFiles.empty()) {
        complete(std::unexpected(detail::noLocalFiles()));
        return;
    }
    detail::olmLog("[OLM] UPDATED? " + detail::namesText(localFiles), "checkForServerUpdates", __LINE__);
    getDatabaseInfo(versions, deviceId, [localFiles, complete](platform::Result<DatabaseList> result) {
        if (!result) {
            complete(std::move(result));
            return;
        }
        detail::olmLog("[OLM] UPDATED? infos: " + detail::listText(*result), "checkForServerUpdates", __LINE__);
        auto kept = detail::paired(*result, localFiles);
        detail::olmLog("[OLM] UPDATED? result: " + detail::listText(kept), "checkForServerUpdates", __LINE__);
        complete(std::move(kept));
    });
}

// Retries the whole getDatabaseInfo round. That call reports a platform::Error when no list came
// at all, so one version failing next to a good one does not cause a retry.
platform::Task<OLMServerManager::DatabaseList> OLMServerManager::checkForServerUpdates(
    std::vector<std::filesystem::path> localFiles, std::vector<std::string> versions,
    std::optional<std::string> deviceId) {
    namespace detail = kx_database_update_check_detail;
    if (localFiles.empty()) throw detail::noLocalFiles();
    detail::olmLog("[OLM] UPDATED? " + detail::namesText(localFiles), "checkForServerUpdates", __LINE__);
    DatabaseList list;
    // The loop has no end condition: it leaves by break, or by a throw. Attempts 1 and 2 are
    // followed by a pause and attempt 3 rethrows, so a lasting failure costs three rounds and two
    // pauses.
    for (int attempt = 1;; ++attempt) {
        try {
            auto task = getDatabaseInfo(versions, deviceId);
            list = co_await task;
            break;
        } catch (const platform::Error&) {
            if (attempt == 3) throw;
        }
        // The pause stands after the handler because C++ does not allow co_await inside a catch
        // block. The task is a named local so that its cancellation_ can be read once the wait is
        // over.
        auto wait = platform::Task<>::sleep(1.0);
        co_await wait;
        // The sleep itself swallows a cancellation; the check ends with it.
        if (wait.cancellation_ && wait.cancellation_->isCancelled()) {
            throw platform::Error("CancellationError", 0, "CancellationError()");
        }
    }
    detail::olmLog("[OLM] UPDATED? infos: " + detail::listText(list), "checkForServerUpdates", __LINE__);
    auto kept = detail::paired(list, localFiles);
    detail::olmLog("[OLM] UPDATED? result: " + detail::listText(kept), "checkForServerUpdates", __LINE__);
    co_return kept;
}

// Custom databases come from the "3.0" list alone, without a device id. Pairing runs before
// sorting, so entries without a match are not sorted.
void OLMServerManager::checkForServerCustomDBUpdates(const std::vector<std::filesystem::path>& localFiles,
                                                     std::function<void(platform::Result<DatabaseList>)> complete) {
    namespace detail = kx_database_update_check_detail;
    if (localFiles.empty()) {
        complete(std::unexpected(detail::noLocalFiles()));
        return;
    }
    detail::olmLog("[OLM] UPDATED? " + detail::namesText(localFiles), "checkForServerCustomDBUpdates", __LINE__);
    detail::runList("3.0", std::nullopt, 30, [localFiles, complete](platform::Result<DatabaseList> result) {
        if (!result) {
            detail::olmLog("[OLM] warning: failed to get list ver.3: " + loggedErrorText(result.error()),
                           "checkForServerCustomDBUpdates", __LINE__);
            complete(std::move(result));
            return;
        }
        complete(detail::sorted(detail::paired(*result, localFiles)));
    });
}

// Wraps the callback form, which the two-argument call inside selects, so there is one request and
// no retry, unlike the coroutine checkForServerUpdates.
platform::Task<OLMServerManager::DatabaseList> OLMServerManager::checkForServerCustomDBUpdates(
    std::vector<std::filesystem::path> localFiles) {
    std::function<void(std::function<void(platform::Result<DatabaseList>)>)> start = [localFiles](auto done) {
        checkForServerCustomDBUpdates(localFiles, std::move(done));
    };
    auto awaiter = platform::awaitCallback<platform::Result<DatabaseList>>(std::move(start));
    auto result = co_await awaiter;
    if (!result) throw std::move(result).error();
    co_return std::move(*result);
}

void OLMServerManager::cancelCheckForServerUpdates() {
    defaultManager().cancelRequests([](const OLMServerOperation& operation) {
        // An exact type match: it stops file list requests made by getDatabaseList as well, while
        // GetFileListOperation6 is a separate class and goes on.
        if (typeid(operation) == typeid(GetFileListOperation)) return true;
        // The cast also accepts GetDatabaseOperation6, so the kind check is what leaves a today's
        // attendance download running.
        const auto* database = dynamic_cast<const GetDatabaseOperation*>(&operation);
        return database && database->kind() == GetDatabaseOperation::Kind::database;
    });
}

} // namespace kx
