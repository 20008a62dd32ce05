/*
 * Sends scan and employee records through one server method in several numbered call forms, each
 * an operation that differs in its parameter list. Manager calls create the operation, install
 * handlers and execute it; the task versions wrap the same steps for awaiting. Forms 2.4 and 2.5
 * share a base that parses the reply into an UploadCheckinResponse, which the handlers read from
 * the operation. Parameters are positional, so their order in each getParams is part of the call.
 */
#include "Kx/Server/Operations/UploadPersistData.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/OLMCallForms.hpp"
#include "Kx/Server/Operations/OLMJsonReply.hpp"
#include "Kx/Server/Operations/OLMParams.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Core/Json.hpp"

#include <charconv>
#include <limits>

namespace kx {

namespace upload_persist_data_detail {
namespace {

// Shared by all the operations here; the version string passed to olmVersionAndLogin tells the
// forms apart.
constexpr const char* kMethod = "quillbox.persistData";

void persistLog(const std::string& message, std::string_view function, uint64_t line) {
    kxlog(message, "UploadPersistData", function, line);
}

std::string b64(std::string_view text) { return carrowin::base64(text); }

// An optional sign, then digits only, within the int64 range.
std::optional<int64_t> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // Read as unsigned so that the lowest int64 still fits.
    uint64_t magnitude = 0;
    // A digit string too long even for 64 unsigned bits is reported here as an error, not cut
    // short.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const auto limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative && magnitude > limit) return std::nullopt;
    // Negative numbers reach one further than positive ones: 9223372036854775808 is accepted with
    // a minus and refused without.
    if (negative && magnitude > limit + 1) return std::nullopt;
    // Subtracting from zero wraps in unsigned arithmetic, and the cast reads the result as
    // negative: 5 becomes 2^64 - 5, which is -5. The lowest int64 comes out right this way, where
    // negating a signed value would overflow.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

} // namespace
} // namespace upload_persist_data_detail

// MARK: - 2.0 / 2.2

std::shared_ptr<UploadPersistDataOperation20> UploadPersistDataOperation20::create(
    std::string scanHeaderName, std::optional<std::string> sessionName, PersistDataRecord content) {
    return std::shared_ptr<UploadPersistDataOperation20>(
        new UploadPersistDataOperation20(std::move(scanHeaderName), std::move(sessionName), std::move(content)));
}

UploadPersistDataOperation20::UploadPersistDataOperation20(std::string scanHeaderName,
                                                           std::optional<std::string> sessionName,
                                                           PersistDataRecord content)
    : OLMServerOperation(upload_persist_data_detail::kMethod, AcceptType::xml),
      scanHeaderName_(std::move(scanHeaderName)),
      sessionName_(std::move(sessionName)),
      content_(std::move(content)) {}

std::vector<KxXMLRPCValue> UploadPersistDataOperation20::buildParams(bool hidePasswordValue) const {
    using upload_persist_data_detail::b64;
    // An absent name and an empty one are treated alike. Both select form 2.0, which has no
    // session parameter; any other name selects 2.2 and is placed before the scan header.
    const bool named = sessionName_ && !sessionName_->empty();
    auto params = olmVersionAndLogin(named ? "2.2" : "2.0", hidePasswordValue);
    if (named) params.emplace_back(b64(*sessionName_));
    params.emplace_back(b64(scanHeaderName_));
    params.push_back(persistDataArray(content_));
    return params;
}

std::vector<KxXMLRPCValue> UploadPersistDataOperation20::getParams(bool hidePasswordValue) const {
    // The list is built twice: this one follows the flag and is returned, the other is always
    // masked and goes to the log. Every call therefore writes a log line, including one made just
    // for a description.
    auto params = buildParams(hidePasswordValue);
    // The log line never carries the login, whatever the list is built for.
    upload_persist_data_detail::persistLog("params: " + olmParamsDescription(buildParams(true)), "getParams",
                                           __LINE__);
    return params;
}

void UploadPersistDataOperation20::parseServerResponse(const std::optional<ServerValue>& response) {
    // Any text or array counts as success and its content is not examined. A missing reply or
    // another type throws.
    if (response && (response->isText() || response->type() == ServerValue::Type::array)) {
        return;
    }
    throw OLMError::otherError("Unexpected server response");
}

// MARK: - 2.1

std::shared_ptr<PersistData21Operation> PersistData21Operation::create(PersistDataRecord content, std::string action) {
    return std::shared_ptr<PersistData21Operation>(new PersistData21Operation(std::move(content), std::move(action)));
}

PersistData21Operation::PersistData21Operation(PersistDataRecord content, std::string action)
    : OLMServerOperation(upload_persist_data_detail::kMethod, AcceptType::xml),
      content_(std::move(content)),
      action_(std::move(action)) {
    // Reads the member, because the parameter has already been moved from.
    upload_persist_data_detail::persistLog("[OLM] content: " + persistDataDescription(content_), "init", __LINE__);
}

std::vector<KxXMLRPCValue> PersistData21Operation::getParams(bool hidePasswordValue) const {
    using upload_persist_data_detail::b64;
    auto params = olmVersionAndLogin("2.1", hidePasswordValue);
    // Five fixed arguments, each encoded on its own, stand between the login and the record. Their
    // order matters as much as their values.
    for (const char* fixed : {"item", "Employee_DB_TimeTrack.sql", "main", "Badge_ID", "0"}) {
        params.emplace_back(b64(fixed));
    }
    // The last parameter is an array holding a single struct: for a new employee, the base64 of
    // "add" under "action" and the record's array under "item".
    params.emplace_back(KxXMLRPCValue::Array{
        KxXMLRPCValue::Members{{"action", b64(action_)}, {"item", persistDataArray(content_)}}});
    return params;
}

// MARK: - 2.3

std::shared_ptr<UploadPersistDataOperation23> UploadPersistDataOperation23::create(
    std::string scanHeaderName, std::vector<PersistDataRecord> content) {
    return std::shared_ptr<UploadPersistDataOperation23>(
        new UploadPersistDataOperation23(std::move(scanHeaderName), std::move(content)));
}

UploadPersistDataOperation23::UploadPersistDataOperation23(std::string scanHeaderName,
                                                           std::vector<PersistDataRecord> content)
    : OLMServerOperation(upload_persist_data_detail::kMethod, AcceptType::xml),
      scanHeaderName_(std::move(scanHeaderName)),
      content_(std::move(content)) {
    std::string text = "[";
    // Text longer than the opening bracket means a record was already written, so a comma goes
    // first. An empty list is logged as [].
    for (const auto& record : content_) text += (text.size() > 1 ? ", " : "") + persistDataDescription(record);
    upload_persist_data_detail::persistLog("[OLM] content: " + text + "]", "init", __LINE__);
}

std::vector<KxXMLRPCValue> UploadPersistDataOperation23::getParams(bool hidePasswordValue) const {
    auto params = olmVersionAndLogin("2.3", hidePasswordValue);
    params.emplace_back(upload_persist_data_detail::b64(scanHeaderName_));
    // Each record becomes its own inner array inside one outer parameter. With no records the
    // outer array is still sent, empty, so the parameter count stays the same.
    KxXMLRPCValue::Array records;
    for (const auto& record : content_) records.push_back(persistDataArray(record));
    params.emplace_back(std::move(records));
    return params;
}

// MARK: - Check-in reply

std::string UploadCheckinResponse::Status::description() const {
    // Fixed kinds have fixed words. Only a status in the server's own words goes through logged(),
    // the form meant for logs.
    switch (kind_) {
    case Kind::other: return text_.logged();
    case Kind::unknown: return "Unknown";
    case Kind::checkedIn: return "checked in";
    case Kind::checkedOut: return "checked out";
    case Kind::success: return "Success";
    case Kind::saved: return "saved";
    }
    // Reached only if kind_ holds none of the listed values; it keeps every path returning a
    // string.
    return text_.logged();
}

std::string UploadCheckinResponse::Status::label() const {
    // Differs from description() only for the server's own words, which come from shown() here
    // instead of logged().
    return kind_ == Kind::other ? text_.shown() : description();
}

// The match is exact, so "checked-in" in lower case becomes other and keeps its text. Only a
// missing status gives unknown; an empty one is other. The success and saved kinds are not chosen
// here.
UploadCheckinResponse::Status UploadCheckinResponse::statusOf(const std::optional<ServerText>& text) {
    if (!text) return Status::unknown();
    if (*text == "Checked-in") return Status::checkedIn();
    if (*text == "Checked-out") return Status::checkedOut();
    return Status::other(*text);
}

UploadCheckinResponse::UploadCheckinResponse(const Members& dict) {
    const auto status = dict.find("status");
    status_ = statusOf(status == dict.end() ? std::nullopt : std::optional<ServerText>(status->second));
    const auto count = dict.find("count");
    // A missing count is read as "0" and gives 0, while a count that is present but not a valid
    // number leaves count_ without a value. Callers can tell the two apart.
    count_ = upload_persist_data_detail::decimal(count == dict.end() ? std::string_view("0")
                                                                     : std::string_view(count->second.wholeUnmasked()));
    if (const auto remains = dict.find("remains"); remains != dict.end()) remains_ = remains->second;
}

UploadCheckinResponse UploadCheckinResponse::fromString(const ServerText& text) {
    // The explicit optional selects the constructor that takes a status rather than the one that
    // takes members. Nothing but the status is set from the text.
    return UploadCheckinResponse(std::optional<Status>(statusOf(text)));
}

UploadCheckinResponse::UploadCheckinResponse(const std::optional<Status>& status)
    : status_(status.value_or(Status::unknown())) {}

// Starting from an empty map gives a response with status unknown and count 0, so response() is
// usable before any reply has been parsed.
BaseUploadAttendeeOperation::BaseUploadAttendeeOperation(std::string method, AcceptType accept)
    : OLMServerOperation(std::move(method), accept), response_(UploadCheckinResponse::Members{}) {}

// Accepts text or an array and throws for anything else. Text is tried as a JSON object of strings
// first and otherwise taken whole as the status. For example, {"status":"Checked-in","count":"12"}
// gives checked in with count 12, and the bare text Checked-in gives the same status without a
// count being read.
void BaseUploadAttendeeOperation::parseServerResponse(const std::optional<ServerValue>& response) {
    using upload_persist_data_detail::persistLog;
    const bool isString = response && response->isText();
    if (!isString && !(response && response->type() == ServerValue::Type::array)) {
        throw OLMError::otherError("Unexpected server response");
    }
    persistLog("response: " + replyText(response), "parseServerResponse",
               __LINE__);
    // An array is accepted but carries nothing into the result: response_ keeps the value it had.
    if (!isString) return;
    const auto text = *response->text();
    // A map only when every member is a string; anything else is a status text.
    std::optional<UploadCheckinResponse::Members> dict;
    try {
        // Bare status words are not valid JSON, so a parse error is an ordinary case here. The
        // handler below swallows it, dict stays empty and the text becomes the status.
        const auto json = platform::parseJson(text.wholeUnmasked());
        if (json.is_object()) {
            UploadCheckinResponse::Members members;
            bool allText = true;
            for (const auto& [key, value] : json.items()) {
                // One member of another type rejects the whole map: {"count":"3"} is a map, but
                // {"count":3} is kept as a status text, braces included.
                if (!value.is_string()) {
                    allText = false;
                    break;
                }
                members.insert_or_assign(ServerText(key), ServerText(value.get<std::string>()));
            }
            // The map is handed over only after the loop has passed every member, so a partly
            // filled one is never used. An empty object passes too and gives status unknown and
            // count 0.
            if (allText) dict = std::move(members);
        }
    } catch (const nlohmann::json::exception&) {
    }
    if (dict) {
        // Keys and values are appended as ServerText rather than joined as plain strings, leaving
        // it to the builder how the server's text appears in the log.
        LoggedTextBuilder described;
        described.append("[");
        bool first = true;
        for (const auto& [key, value] : *dict) {
            described.append(first ? "\"" : ", \"");
            described.append(key);
            described.append("\": \"");
            described.append(value);
            described.append("\"");
            first = false;
        }
        // An empty map is logged as [:], which keeps it distinct from an empty list.
        described.append(dict->empty() ? ":]" : "]");
        persistLog("dict: " + described.text(), "parseServerResponse", __LINE__);
        response_ = UploadCheckinResponse(*dict);
    } else {
        response_ = UploadCheckinResponse::fromString(text);
    }
}

// MARK: - 2.4 / 2.5

std::shared_ptr<UploadPersistDataOperation24> UploadPersistDataOperation24::create(std::string sessionId,
                                                                                   std::string header,
                                                                                   PersistDataRecord content) {
    return std::shared_ptr<UploadPersistDataOperation24>(
        new UploadPersistDataOperation24(std::move(sessionId), std::move(header), std::move(content)));
}

UploadPersistDataOperation24::UploadPersistDataOperation24(std::string sessionId, std::string header,
                                                           PersistDataRecord content)
    : BaseUploadAttendeeOperation(upload_persist_data_detail::kMethod, AcceptType::xml),
      sessionId_(std::move(sessionId)),
      header_(std::move(header)),
      content_(std::move(content)) {}

std::vector<KxXMLRPCValue> UploadPersistDataOperation24::getParams(bool hidePasswordValue) const {
    using upload_persist_data_detail::b64;
    // Form 2.4 sends the session id first, then the header, then the record. Both strings are
    // base64, so a swapped pair would not show in the types.
    auto params = olmVersionAndLogin("2.4", hidePasswordValue);
    params.emplace_back(b64(sessionId_));
    params.emplace_back(b64(header_));
    params.push_back(persistDataArray(content_));
    return params;
}

std::shared_ptr<UploadPersistDataOperation25> UploadPersistDataOperation25::create(
    std::string sessionName, std::optional<std::string> sessionID, PersistDataRecord content) {
    return std::shared_ptr<UploadPersistDataOperation25>(
        new UploadPersistDataOperation25(std::move(sessionName), std::move(sessionID), std::move(content)));
}

UploadPersistDataOperation25::UploadPersistDataOperation25(std::string sessionName,
                                                           std::optional<std::string> sessionID,
                                                           PersistDataRecord content)
    : BaseUploadAttendeeOperation(upload_persist_data_detail::kMethod, AcceptType::xml),
      sessionName_(std::move(sessionName)),
      sessionID_(std::move(sessionID)),
      content_(std::move(content)) {
    // Only this operation sets a timeout of its own here; the others keep what their base class
    // gives them.
    setTimeout(10);
    // Uses the members, since the parameters have been moved from. An absent id is written as nil.
    upload_persist_data_detail::persistLog("[OLM] session: " + sessionName_ + " (id: " + sessionID_.value_or("nil") +
                                               "), content: " + persistDataDescription(content_),
                                           "init", __LINE__);
}

std::vector<KxXMLRPCValue> UploadPersistDataOperation25::getParams(bool hidePasswordValue) const {
    using upload_persist_data_detail::b64;
    auto params = olmVersionAndLogin("2.5", hidePasswordValue);
    params.emplace_back(b64(sessionName_));
    // This header name is not a constructor argument, so callers of create cannot choose it.
    params.emplace_back(b64(scanHeaderName_));
    params.push_back(persistDataArray(content_));
    // The optional id comes last, so leaving it out does not shift the other parameters. An id
    // that is present but empty is still sent, unlike the empty session name in form 2.0.
    if (sessionID_) params.emplace_back(b64(*sessionID_));
    return params;
}

// MARK: - Manager calls

void OLMServerManager::uploadPersistData(const std::string& scanHeader, const PersistDataRecord& content,
                                         const std::string& sessionName, OLMCompletion<void> complete) {
    // The session name is always passed on, so an empty string is how a caller asks for form 2.0:
    // "" gives 2.0 and "Day 1" gives 2.2.
    auto operation = UploadPersistDataOperation20::create(scanHeader, sessionName, content);
    // Handlers must be in place before execute, or an early outcome would find none. The calls
    // below follow the same order.
    installOLMHandlers(operation, std::move(complete));
    defaultManager().execute(operation);
}

platform::Task<void> OLMServerManager::uploadPersistData(const std::string& scanHeader,
                                                         const PersistDataRecord& content,
                                                         const std::string& sessionName) {
    // Copies are captured, so the lambda does not rely on the caller's references. The completion
    // argument then selects the callback overload above.
    return awaitOLMCall<void>([scanHeader, content, sessionName](OLMCompletion<void> done) {
        uploadPersistData(scanHeader, content, sessionName, std::move(done));
    });
}

void OLMServerManager::uploadPersistData(const std::string& scanHeader, const std::vector<PersistDataRecord>& content,
                                         OLMCompletion<void> complete) {
    // All records travel in one request, so they share a single completion and a single outcome.
    auto operation = UploadPersistDataOperation23::create(scanHeader, content);
    installOLMHandlers(operation, std::move(complete));
    defaultManager().execute(operation);
}

platform::Task<void> OLMServerManager::uploadPersistData(const std::string& scanHeader,
                                                         const std::vector<PersistDataRecord>& content) {
    return awaitOLMCall<void>([scanHeader, content](OLMCompletion<void> done) {
        uploadPersistData(scanHeader, content, std::move(done));
    });
}

void OLMServerManager::uploadNewEmployee(const PersistDataRecord& content, OLMCompletion<void> complete) {
    // The action word is the only difference between adding and editing an employee; both use form
    // 2.1.
    auto operation = PersistData21Operation::create(content, "add");
    installOLMHandlers(operation, std::move(complete));
    defaultManager().execute(operation);
}

platform::Task<void> OLMServerManager::uploadNewEmployee(const PersistDataRecord& content) {
    return awaitOLMCall<void>(
        [content](OLMCompletion<void> done) { uploadNewEmployee(content, std::move(done)); });
}

platform::Task<void> OLMServerManager::updateEmployee(const PersistDataRecord& content) {
    // Editing builds its operation inside the lambda, as there is no callback overload here to
    // forward to.
    return awaitOLMCall<void>([content](OLMCompletion<void> done) {
        auto operation = PersistData21Operation::create(content, "edit");
        installOLMHandlers(operation, std::move(done));
        defaultManager().execute(operation);
    });
}

void OLMServerManager::uploadCheckin(const PersistDataRecord& content, const std::string& sessionId,
                                     const std::string& header, OLMCompletion<UploadCheckinResponse> complete) {
    // The argument order differs from this function's own: create takes the session id, the header
    // and then the record. The first two are both strings, so the compiler would not notice a
    // swap.
    auto operation = UploadPersistDataOperation24::create(sessionId, header, content);
    // The last argument tells the handlers how to get the result: it reads response() from the
    // operation, which parseServerResponse has filled by then.
    installOLMHandlers<UploadCheckinResponse>(operation, std::move(complete),
                                              [](const UploadPersistDataOperation24& op) { return op.response(); });
    defaultManager().execute(operation);
}

platform::Task<UploadCheckinResponse> OLMServerManager::uploadCheckin(const PersistDataRecord& content,
                                                                      const std::string& sessionId,
                                                                      const std::string& header) {
    return awaitOLMCall<UploadCheckinResponse>([content, sessionId, header](OLMCompletion<UploadCheckinResponse> done) {
        uploadCheckin(content, sessionId, header, std::move(done));
    });
}

void OLMServerManager::uploadCheckinBySessionName(const PersistDataRecord& content, const std::string& sessionName,
                                                  const std::optional<std::string>& sessionID,
                                                  OLMCompletion<UploadCheckinResponse> complete) {
    // Without a session id the request goes out with the name alone; nullopt is passed through
    // unchanged, not turned into an empty string.
    auto operation = UploadPersistDataOperation25::create(sessionName, sessionID, content);
    installOLMHandlers<UploadCheckinResponse>(operation, std::move(complete),
                                              [](const UploadPersistDataOperation25& op) { return op.response(); });
    defaultManager().execute(operation);
}

platform::Task<UploadCheckinResponse> OLMServerManager::uploadCheckinBySessionName(
    const PersistDataRecord& content, const std::string& sessionName, const std::optional<std::string>& sessionID) {
    // The session id is captured as an optional copy, so its absence is preserved up to the call
    // that builds the operation.
    return awaitOLMCall<UploadCheckinResponse>(
        [content, sessionName, sessionID](OLMCompletion<UploadCheckinResponse> done) {
            uploadCheckinBySessionName(content, sessionName, sessionID, std::move(done));
        });
}

} // namespace kx
