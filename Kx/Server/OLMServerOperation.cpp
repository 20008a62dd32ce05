#include "Kx/Server/OLMServerOperation.hpp"

#include "Kx/Server/ServerText.hpp"

#include "Kx/CarrowinFoundation/DebugText.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/SecretMask.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCDefaultEncoder.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <fstream>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace kx {

namespace kx_olm_server_operation_detail {
namespace {

constexpr std::string_view kLogUnit = "OLMServerManager";
void olmLog(const std::string& message, std::string_view function, uint64_t line) {
    kxlog(message, kLogUnit, function, line);
}


std::string valueText(const std::optional<ServerValue>& value) {
    if (value && value->isText()) return value->text()->logged();
    return replyText(value);
}

// The text of the server after "Error: ", taken out of the value that held
// it: moving it leaves no second copy of a text as long as the reply.
ServerText errorText(std::optional<ServerValue>& value) {
    auto taken = std::move(*value).takeText();
    value.reset();
    auto text = std::move(*taken).wholeUnmasked();
    text.erase(0, 7);
    return ServerText(std::move(text));
}

// "[OLM] BINARY:", a reply kept as bytes: its length and its first 20
// bytes, which are the server's and masked as its text is.
void logBinary(const platform::Data& data, uint64_t line) {
    olmLog("[OLM] BINARY: " + std::to_string(data.size()) + "bytes, data = " +
               loggedText(data.subdata(0, 20).readableString()) + "...",
           "getResponseData", line);
}

// A reader's error may quote the reply: it goes on with the quote as log
// lines show it, the only form in which a failure handler may see it.
platform::Error readerError(const platform::Error& error) {
    return platform::Error(error.domain(), error.code(), loggedText(error.message()), error.userInfo());
}

// "[OLM] failed: ", the error and the start of the reply.
void logFailure(const platform::Error& error, const platform::Data& data) {
    // The first 512 characters are all that is shown; a secret whose
    // value runs past the bytes rendered is hidden up to their end.
    constexpr int64_t rendered = 64 * 1024;
    const auto rendering = kx::firstCharacters(SecretMask::masked(data.subdata(0, rendered).readableString()), 512);
    olmLog("[OLM] failed: " + loggedErrorDescription(error) + ", data = " + rendering, "handleHttpRequestResponse",
           __LINE__);
}

} // namespace
} // namespace kx_olm_server_operation_detail

std::atomic<int64_t> OLMServerOperation::uniqId_{1};

OLMServerOperation::OLMServerOperation(std::string method, AcceptType accept)
    : uid_(++uniqId_), method_(std::move(method)), acceptType_(accept) {}

OLMServerOperation::~OLMServerOperation() {
    kx_olm_server_operation_detail::olmLog("[OLM] deinit " + (typeName_.empty() ? std::string("OLMServerOperation") : typeName_) + " [" + std::to_string(uid_) + "]",
                                           "deinit", __LINE__);
}

int64_t OLMServerOperation::peekNextUid() { return uniqId_.load() + 1; }

std::string OLMServerOperation::typeName() const {
    if (typeName_.empty()) typeName_ = carrowin::unqualifiedTypeName(typeid(*this));
    return typeName_;
}

std::vector<KxXMLRPCValue> OLMServerOperation::getParams(bool) const { return {}; }

std::optional<HeaderFields> OLMServerOperation::getAdditionalHeaderFields(bool) { return std::nullopt; }

std::string OLMServerOperation::description() {
    const auto bytes = body(true);
    return "<" + typeName() + ":\n" + (bytes ? bytes->utf8String() : std::string("nil")) + ">";
}

std::optional<platform::Data> OLMServerOperation::body(bool hidePasswordValue) {
    return platform::Data::fromString(KxXMLRPCDefaultEncoder(method_, getParams(hidePasswordValue)).encode());
}

std::optional<ServerValue> OLMServerOperation::getResponseData(const platform::Data& data) {
    using namespace kx_olm_server_operation_detail;
    // A file that is not text can be no message of the service: it is not
    // read as XML at all.
    if (acceptType_ == AcceptType::binary && !data.empty() && !data.string(platform::StringEncoding::utf8)) {
        logBinary(data, __LINE__);
        return ServerValue(platform::Value(data));
    }
    KxXMLRPCResponse response(data);
    if (acceptType_ == AcceptType::xml) {
        olmLog("[OLM] " + typeName() + ".response XML: " + response.loggedDescription(),
               "getResponseData", __LINE__);
        if (response.isFault()) {
            // The code first: taking the text takes the value it was in.
            const auto code = response.faultCode().value_or(0);
            throw OLMError::fault(code, response.takeFaultString().value_or(ServerText("n/a")));
        }
        std::optional<ServerValue> value;
        if (!response.parsed()) {
            const auto& xml = response.xml();
            if (xml && xml->find("<value>OK</value>") != std::string::npos) {
                value = ServerValue(platform::Value(xml->find("<value>Roster was updated</value>") != std::string::npos
                                                        ? "OK, Roster was updated"
                                                        : "OK"));
            } else {
                throw readerError(response.parsed().error());
            }
        } else {
            // Moved, not copied: two copies of a long reply's value would
            // be held at once.
            value = std::move(*response.parsed());
        }
        if (value && value->isText()) {
            if (value->textStartsWith("Error: ")) {
                if (value->textStartsWith("Error: Account ") && value->textEndsWith(" has expired")) {
                    throw OLMError::expiredAccount(errorText(value));
                }
                if (value->textEquals("Error: Invalid username or password") ||
                    value->textEquals("Error: Roster account is not verified.")) {
                    throw OLMError::invalidUsernameOrPassword();
                }
                if (value->textEquals("Error: Account does not have permission to get file list.")) {
                    throw OLMError::accountHasNoPermission();
                }
                if (value->textStartsWith("Error: This device has been blocked.")) {
                    throw OLMError::blockedIP(errorText(value));
                }
                throw OLMError::otherError(errorText(value));
            }
            if (value->textEquals("No files to download.") || value->textEquals("No files to update.")) {
                throw OLMError::noFilesToDownload();
            }
            if (value->textEquals("No profiles")) {
                throw OLMError::noProfileToDownload();
            }
        }
        return value;
    }

    // A reply that reads as text is a message of the service, not a file.
    const bool readSomething = !response.parsed() || response.parsed()->has_value();
    if (readSomething && response.xml()) {
        olmLog("[OLM] BINARY: " + (response.parsed() ? valueText(*response.parsed())
                                                      : loggedErrorDescription(response.parsed().error())),
               "getResponseData", __LINE__);
        if (response.isFault()) {
            // The code first: taking the text takes the value it was in.
            const auto code = response.faultCode().value_or(0);
            throw OLMError::fault(code, response.takeFaultString().value_or(ServerText("n/a")));
        }
        if (response.parsed() && *response.parsed() && (*response.parsed())->isText()) {
            throw OLMError::otherError(*std::move(**response.parsed()).takeText());
        }
        throw OLMError::otherError();
    }
    if (data.empty()) {
        throw OLMError::serverResponseIsEmpty();
    }
    logBinary(data, __LINE__);
    return ServerValue(platform::Value(data));
}

void OLMServerOperation::handleHttpRequestResponse(const platform::Data& data) {
    deliverResponse(data, readResponse(data));
}

OLMServerOperation::ResponseOutcome OLMServerOperation::readResponse(const platform::Data& data) {
    using namespace kx_olm_server_operation_detail;
    olmLog("[OLM] parse", "handleHttpRequestResponse", __LINE__);
    try {
        auto value = getResponseData(data);
        storeServerResponse(value);
        return value;
    } catch (platform::Error& error) {
        // Logged here, off the main queue, and moved: its message can be as
        // long as the reply.
        logFailure(error, data);
        return std::unexpected(std::move(error));
    }
}

void OLMServerOperation::deliverResponse(const platform::Data& data, ResponseOutcome&& outcome) {
    using namespace kx_olm_server_operation_detail;
    std::shared_ptr<platform::Error> failure;
    if (outcome) {
        try {
            parseServerResponse(*outcome);
            olmLog("[OLM] success", "handleHttpRequestResponse", __LINE__);
            platform::DispatchQueue::main()->async([self = shared_from_this()] {
                if (self->successHandler()) self->successHandler()();
            });
            return;
        } catch (platform::Error& error) {
            logFailure(error, data);
            failure = std::make_shared<platform::Error>(std::move(error));
        }
    } else {
        // readResponse logged it. Moved, not copied: it may carry a text as
        // long as the reply.
        failure = std::make_shared<platform::Error>(std::move(outcome.error()));
    }
    platform::DispatchQueue::main()->async([self = shared_from_this(), failure]() mutable {
        if (self->failureHandler()) self->failureHandler()(std::move(*failure));
        // Freed where the reply is: off the main queue.
        platform::DispatchQueue::global()->async([failure = std::move(failure)] {});
    });
}

void OLMServerOperation::storeServerResponse(const std::optional<ServerValue>&) {}

void OLMServerOperation::parseServerResponse(const std::optional<ServerValue>&) {}

void OLMServerOperation::save(const platform::Data& data, const std::filesystem::path& to) {
    std::error_code ignored;
    std::filesystem::create_directories(to.parent_path(), ignored);
    // Files are written off the main queue, where two downloads may end at
    // once: one at a time, so that two writes never share the file beside
    // the target.
    static std::mutex writing;
    std::lock_guard lock(writing);
    // A failed write must leave the old file in place: write beside it, then
    // rename over it.
    const auto temporary = to.parent_path() / ("." + to.filename().string() + ".part" + std::to_string(::getpid()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out) {
            const int saved = errno ? errno : EIO;
            out.close();
            std::filesystem::remove(temporary, ignored);
            throw platform::Error::posix(saved);
        }
    }
    std::error_code renamed;
    std::filesystem::rename(temporary, to, renamed);
    if (renamed) {
        std::filesystem::remove(temporary, ignored);
        throw platform::Error::posix(renamed.value());
    }
}

} // namespace kx
