/*
 * Builds the requests for file lists, database downloads, file contents, download acknowledgements
 * and grid lists, together with OLMServerManager functions that fetch the lists, contents and
 * databases. Such a function creates an operation, installs its handlers and then hands it to the
 * default manager. The operation supplies its parameters through getParams, and a reply goes
 * through parseServerResponse into a field of the operation, or through storeServerResponse into a
 * file. The success handler reads that field, so parsing has to come first. The coroutine forms
 * wrap the callback forms and turn an error into an exception.
 */
#include "Kx/Server/Operations/DownloadDatabases.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"

namespace kx {

namespace kx_download_databases_detail {
namespace {

std::string b64(std::string_view text) { return carrowin::base64(text); }

// The common start of the parameter lists here: the version as plain text, then the login fields.
// The login is read from the default manager when the parameters are built, not when the operation
// is created, and hidePasswordValue is passed on to it.
std::vector<KxXMLRPCValue> withLogin(std::string version, bool hidePasswordValue) {
    std::vector<KxXMLRPCValue> params{KxXMLRPCValue(std::move(version))};
    for (auto& field : OLMServerManager::defaultManager().getBase64LoginInfo(hidePasswordValue)) {
        params.emplace_back(std::move(field));
    }
    return params;
}

// A list of dictionaries as entries, in reply order; absent for any other
// value.
std::optional<OlmDatabaseInfoList> entries(const std::optional<ServerValue>& response) {
    // Absent means a malformed reply and makes the callers throw; an empty array is valid and
    // gives an empty list.
    if (!response || response->type() != ServerValue::Type::array) return std::nullopt;
    OlmDatabaseInfoList list;
    for (const auto& element : response->elements()) {
        // One element of another type rejects the whole list, while a dictionary that
        // OlmDatabaseInfo::create turns down is just skipped: three dictionaries with one refused
        // give two entries.
        if (element.type() != ServerValue::Type::dictionary) return std::nullopt;
        if (auto info = OlmDatabaseInfo::create(element)) list.push_back(std::move(info));
    }
    return list;
}

// Connects a completion to both handlers of an operation. value is called when the success handler
// runs and not at installation, so it can read a result that did not exist yet when the handlers
// were set.
template <class Value>
void install(OLMServerOperation& operation, std::function<void(platform::Result<Value>)> complete,
             std::function<Value()> value) {
    // Both handlers use the one completion, so it is shared; the checks below let a caller pass an
    // empty function.
    auto shared = std::make_shared<std::function<void(platform::Result<Value>)>>(std::move(complete));
    operation.setSuccessHandler([shared, value = std::move(value)] {
        if (*shared) (*shared)(value());
    });
    operation.setFailureHandler([shared](platform::Error error) {
        if (*shared) (*shared)(std::unexpected(std::move(error)));
    });
}

// Counterpart of install for requests whose success carries no value; the empty braces make a
// successful Result.
void installVoid(OLMServerOperation& operation, std::function<void(platform::Result<void>)> complete) {
    auto shared = std::make_shared<std::function<void(platform::Result<void>)>>(std::move(complete));
    operation.setSuccessHandler([shared] {
        if (*shared) (*shared)({});
    });
    operation.setFailureHandler([shared](platform::Error error) {
        if (*shared) (*shared)(std::unexpected(std::move(error)));
    });
}

// GCC 12 mishandles lambdas made inside a co_await expression: the starter
// is made by the caller, and the awaiter is a named local.
platform::Task<void> awaitVoid(std::function<void(std::function<void(platform::Result<void>)>)> start) {
    auto awaiter = platform::awaitCallback<platform::Result<void>>(std::move(start));
    auto result = co_await awaiter;
    // An error Result leaves the coroutine as a thrown platform::Error; success just ends it.
    if (!result) throw std::move(result).error();
}

} // namespace
} // namespace kx_download_databases_detail

// MARK: file lists

GetFileListOperation::GetFileListOperation(std::string force, std::string ver, std::optional<std::string> device)
    : OLMServerOperation("quillbox.getFileList", AcceptType::xml),
      forceDownload(std::move(force)),
      version(std::move(ver)),
      deviceId(std::move(device)) {}

std::shared_ptr<GetFileListOperation> GetFileListOperation::create(std::string force, std::string ver,
                                                                   std::optional<std::string> device) {
    return std::shared_ptr<GetFileListOperation>(
        new GetFileListOperation(std::move(force), std::move(ver), std::move(device)));
}

std::vector<KxXMLRPCValue> GetFileListOperation::getParams(bool hidePasswordValue) const {
    namespace detail = kx_download_databases_detail;
    auto params = detail::withLogin(version, hidePasswordValue);
    params.emplace_back(detail::b64(forceDownload));
    // The device id goes last and just for versions "1.1" and "1.2"; for another version, such as
    // "3.0", it is dropped even when the caller gave one.
    if ((version == "1.1" || version == "1.2") && deviceId) params.emplace_back(detail::b64(*deviceId));
    return params;
}

// A missing reply fails here as a malformed one does, and filelist stays as it was;
// GetFileListOperation6 accepts a missing reply.
void GetFileListOperation::parseServerResponse(const std::optional<ServerValue>& response) {
    auto list = kx_download_databases_detail::entries(response);
    if (!list) throw OLMError::badServerResponse(response);
    filelist = std::move(list);
}

GetFileListOperation6::GetFileListOperation6(std::string type)
    : OLMServerOperation("quillbox.getFileList", AcceptType::xml), fileType(std::move(type)) {}

std::shared_ptr<GetFileListOperation6> GetFileListOperation6::create(std::string type) {
    return std::shared_ptr<GetFileListOperation6>(new GetFileListOperation6(std::move(type)));
}

std::vector<KxXMLRPCValue> GetFileListOperation6::getParams(bool hidePasswordValue) const {
    namespace detail = kx_download_databases_detail;
    auto params = detail::withLogin("6.0", hidePasswordValue);
    params.emplace_back(detail::b64(fileType));
    return params;
}

void GetFileListOperation6::parseServerResponse(const std::optional<ServerValue>& response) {
    namespace detail = kx_download_databases_detail;
    // No reply is not an error for this request: filelist stays unset and getFilesList delivers an
    // empty list.
    if (!response) return;
    // Must come before entries, which would reject a text too, but as a bad response, and the
    // server's own message would be lost.
    if (response->isText()) throw OLMError::serverMessage(*response);
    auto list = detail::entries(response);
    if (!list) throw OLMError::badServerResponse(response);
    filelist = std::move(list);
}

// MARK: database files

GetDatabaseOperation::GetDatabaseOperation(Kind kind, std::string ver, std::string name, bool changes,
                                           std::optional<std::string> fileType, std::filesystem::path target)
    : OLMServerOperation("quillbox.download", AcceptType::binary),
      version(std::move(ver)),
      databaseName(std::move(name)),
      changesOnly(changes),
      type(std::move(fileType)),
      localFileURL(std::move(target)),
      kind_(kind) {}

// Marks the operation as Kind::database, which lets cancelCheckForServerUpdates pick it out; the
// derived attendance request passes another kind.
std::shared_ptr<GetDatabaseOperation> GetDatabaseOperation::create(std::string ver, std::string name, bool changes,
                                                                   std::optional<std::string> fileType,
                                                                   std::filesystem::path target) {
    return std::shared_ptr<GetDatabaseOperation>(new GetDatabaseOperation(
        Kind::database, std::move(ver), std::move(name), changes, std::move(fileType), std::move(target)));
}

std::vector<KxXMLRPCValue> GetDatabaseOperation::getParams(bool hidePasswordValue) const {
    namespace detail = kx_download_databases_detail;
    auto params = detail::withLogin(version, hidePasswordValue);
    params.emplace_back(detail::b64(databaseName));
    params.emplace_back(detail::b64(changesOnly ? "1" : "0"));
    // Left out altogether when absent, not sent as an empty text, so the parameter list is then
    // one shorter.
    if (type) params.emplace_back(detail::b64(*type));
    return params;
}

// The database is written where the reply is read, off the main queue,
// straight from the value read: its bytes are not copied.
void GetDatabaseOperation::storeServerResponse(const std::optional<ServerValue>& response) {
    // bytes is null when there is no reply or the reply holds no binary data. Otherwise it points
    // into response, so it must not be kept past this call.
    const auto* bytes = response ? response->data() : nullptr;
    // Thrown before save runs, so a bad reply does not touch the target file.
    if (!bytes) throw OLMError::badServerResponse(response);
    save(*bytes, localFileURL);
}

// Keeps the base's way of storing the bytes in a file and fixes the version, name and kind; what
// it changes is the parameter list.
GetDatabaseOperation6::GetDatabaseOperation6(std::string event, std::filesystem::path target)
    : GetDatabaseOperation(Kind::todayAttendance, "6.0", "AttendanceForThisDay.sql", false, std::nullopt,
                           std::move(target)),
      eventId(std::move(event)) {}

std::shared_ptr<GetDatabaseOperation6> GetDatabaseOperation6::create(std::string event, std::filesystem::path target) {
    return std::shared_ptr<GetDatabaseOperation6>(new GetDatabaseOperation6(std::move(event), std::move(target)));
}

// Replaces the base's list: the event id stands where the changes flag would be, and no type
// follows.
std::vector<KxXMLRPCValue> GetDatabaseOperation6::getParams(bool hidePasswordValue) const {
    namespace detail = kx_download_databases_detail;
    auto params = detail::withLogin("6.0", hidePasswordValue);
    params.emplace_back(detail::b64(databaseName));
    params.emplace_back(detail::b64(eventId));
    return params;
}

// MARK: file content, acknowledgement, grids

GetFileContentOperation::GetFileContentOperation(std::string name, std::string type)
    : OLMServerOperation("quillbox.download", AcceptType::xml), fileName(std::move(name)), fileType(std::move(type)) {}

std::shared_ptr<GetFileContentOperation> GetFileContentOperation::create(std::string name, std::string type) {
    return std::shared_ptr<GetFileContentOperation>(new GetFileContentOperation(std::move(name), std::move(type)));
}

std::vector<KxXMLRPCValue> GetFileContentOperation::getParams(bool hidePasswordValue) const {
    namespace detail = kx_download_databases_detail;
    auto params = detail::withLogin("4.0", hidePasswordValue);
    params.emplace_back(detail::b64(fileName));
    params.emplace_back(detail::b64(fileType));
    return params;
}

void GetFileContentOperation::parseServerResponse(const std::optional<ServerValue>& response) {
    // Text is the wanted content here, unlike in the "6.0" file list, where a text reply is an
    // error message. Other replies, and a missing one, throw and leave content untouched.
    if (!response || !response->isText()) throw OLMError::badServerResponse(response);
    content = *response->text();
}

DownloadAckOperation::DownloadAckOperation(std::shared_ptr<OlmDatabaseInfo> entry)
    : OLMServerOperation("quillbox.downloadACK", AcceptType::xml), info(std::move(entry)) {}

std::shared_ptr<DownloadAckOperation> DownloadAckOperation::create(std::shared_ptr<OlmDatabaseInfo> entry) {
    return std::shared_ptr<DownloadAckOperation>(new DownloadAckOperation(std::move(entry)));
}

std::vector<KxXMLRPCValue> DownloadAckOperation::getParams(bool hidePasswordValue) const {
    namespace detail = kx_download_databases_detail;
    // An empty type counts as none. A typed entry uses version "3.0" and ends with its type; an
    // untyped one uses "2.0" and stops after the changes. info is dereferenced without a check, so
    // it must not be null.
    const bool typed = info->fileType && !info->fileType->empty();
    auto params = detail::withLogin(typed ? "3.0" : "2.0", hidePasswordValue);
    params.emplace_back(detail::b64(info->fileName.wholeUnmasked()));
    // The cast makes to_string write a whole number, without decimals.
    params.emplace_back(detail::b64(std::to_string(static_cast<int64_t>(info->changes))));
    if (typed) params.emplace_back(detail::b64(info->fileType->wholeUnmasked()));
    return params;
}

GetGridListOperation::GetGridListOperation() : OLMServerOperation("olm.getGridList", AcceptType::xml) {}

std::shared_ptr<GetGridListOperation> GetGridListOperation::create() {
    return std::shared_ptr<GetGridListOperation>(new GetGridListOperation());
}

std::vector<KxXMLRPCValue> GetGridListOperation::getParams(bool hidePasswordValue) const {
    namespace detail = kx_download_databases_detail;
    auto params = detail::withLogin("1.0", hidePasswordValue);
    params.emplace_back(detail::b64("1"));
    return params;
}

void GetGridListOperation::parseServerResponse(const std::optional<ServerValue>& response) {
    // Logged before the checks, so a rejected reply shows up in the log as well.
    kxlog("[OLM] response: " + replyText(response), "GetGridListOperation", "parseServerResponse", __LINE__);
    // The order of the checks matters: text is not a dictionary either, so with the next check
    // first the server's message would turn into the general format error.
    if (response && response->isText()) throw OLMError::serverMessage(*response);
    if (!response || response->type() != ServerValue::Type::dictionary) {
        throw OLMError::otherError("Bad grid list format");
    }
    // Both members are optional: a missing one, or one of the wrong type, leaves its field as it
    // was, without an error.
    if (const auto list = response->member("grids"); list && list->type() == ServerValue::Type::array) {
        const auto elements = list->elements();
        grids = std::vector<ServerValue>(elements.begin(), elements.end());
    }
    if (const auto url = response->member("map_url"); url && url->isText()) mapUrl = url->text();
}

// MARK: manager entry points

void OLMServerManager::getDatabaseList(const std::string& version, bool forceDownload,
                                       std::function<void(platform::Result<DatabaseList>)> complete) {
    // Passes no device id, so even versions "1.1" and "1.2" go without that parameter.
    auto operation = GetFileListOperation::create(forceDownload ? "1" : "0", version, std::nullopt);
    // The handler is kept by the operation, so a strong pointer in it would keep the operation
    // alive through itself. The same holds for the functions below that read a result.
    std::weak_ptr<GetFileListOperation> weak = operation;
    kx_download_databases_detail::install<DatabaseList>(*operation, std::move(complete), [weak] {
        // An unset list, or an operation already gone, gives an empty list that is reported as a
        // success.
        auto self = weak.lock();
        return self ? self->filelist.value_or(DatabaseList{}) : DatabaseList{};
    });
    defaultManager().execute(operation);
}

void OLMServerManager::getFilesList(const std::string& type,
                                    std::function<void(platform::Result<DatabaseList>)> complete) {
    // Uses the "6.0" request, which cancelCheckForServerUpdates does not stop.
    auto operation = GetFileListOperation6::create(type);
    std::weak_ptr<GetFileListOperation6> weak = operation;
    kx_download_databases_detail::install<DatabaseList>(*operation, std::move(complete), [weak] {
        auto self = weak.lock();
        return self ? self->filelist.value_or(DatabaseList{}) : DatabaseList{};
    });
    defaultManager().execute(operation);
}

void OLMServerManager::downloadFileContent(const std::string& filename, const std::string& type,
                                           std::function<void(platform::Result<ServerText>)> complete) {
    auto operation = GetFileContentOperation::create(filename, type);
    std::weak_ptr<GetFileContentOperation> weak = operation;
    kx_download_databases_detail::install<ServerText>(*operation, std::move(complete), [weak] {
        auto self = weak.lock();
        return self ? self->content : ServerText();
    });
    defaultManager().execute(operation);
}

void OLMServerManager::download(const std::string& database, const std::string& version, bool changesOnly,
                                const std::optional<std::string>& type, const std::filesystem::path& localFileURL,
                                DownloadProgress progress, std::function<void(platform::Result<void>)> complete) {
    // The bytes go to localFileURL through storeServerResponse, so the completion carries just
    // success or failure.
    auto operation = GetDatabaseOperation::create(version, database, changesOnly, type, localFileURL);
    // Handlers are set before execute, since the request may start as soon as it is handed over.
    operation->setProgressHandler(std::move(progress));
    kx_download_databases_detail::installVoid(*operation, std::move(complete));
    defaultManager().execute(operation);
}

platform::Task<void> OLMServerManager::download(std::string database, std::string version, bool changesOnly,
                                                std::optional<std::string> type, std::filesystem::path localFileURL,
                                                DownloadProgress progress) {
    // The lambda owns copies of the arguments, since the awaiter runs it later. Its call passes
    // one argument more than this coroutine takes, which selects the callback form and not this
    // function again.
    std::function<void(std::function<void(platform::Result<void>)>)> start =
        [database, version, changesOnly, type, localFileURL, progress](auto done) {
            download(database, version, changesOnly, type, localFileURL, progress, std::move(done));
        };
    auto task = kx_download_databases_detail::awaitVoid(std::move(start));
    co_await task;
}

void OLMServerManager::downloadTodayAttendence(const std::string& eventId, const std::filesystem::path& localFileURL,
                                               DownloadProgress progress,
                                               std::function<void(platform::Result<void>)> complete) {
    // Differs from download in the operation, whose kind keeps it running when update checks are
    // cancelled.
    auto operation = GetDatabaseOperation6::create(eventId, localFileURL);
    operation->setProgressHandler(std::move(progress));
    kx_download_databases_detail::installVoid(*operation, std::move(complete));
    defaultManager().execute(operation);
}

platform::Task<void> OLMServerManager::downloadTodayAttendence(std::string eventId, std::filesystem::path localFileURL,
                                                               DownloadProgress progress) {
    // As in download, the extra done argument selects the callback form.
    std::function<void(std::function<void(platform::Result<void>)>)> start = [eventId, localFileURL,
                                                                              progress](auto done) {
        downloadTodayAttendence(eventId, localFileURL, progress, std::move(done));
    };
    auto task = kx_download_databases_detail::awaitVoid(std::move(start));
    co_await task;
}

void OLMServerManager::getGridList(std::function<void(platform::Result<GridList>)> complete) {
    auto operation = GetGridListOperation::create();
    std::weak_ptr<GetGridListOperation> weak = operation;
    kx_download_databases_detail::install<GridList>(*operation, std::move(complete), [weak] {
        auto self = weak.lock();
        // mapUrl and grids are read together from the finished operation; either may be absent,
        // since parseServerResponse does not insist on them.
        return self ? GridList{self->mapUrl, self->grids} : GridList{};
    });
    defaultManager().execute(operation);
}

} // namespace kx
