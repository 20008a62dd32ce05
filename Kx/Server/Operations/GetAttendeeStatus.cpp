/*
 * Fetches a badge's attendance in two forms: a list of session records, or the last check-in and
 * check-out of one session. Both operations call the same server method with different versions
 * and arguments, take the reply as text holding JSON and decode it into their members. The manager
 * functions create an operation, install handlers that read those members and then execute it. The
 * list form decodes through from_json, and both forms read their times through optionalTime.
 */
#include "Kx/Server/Operations/GetAttendeeStatus.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/OLMCallForms.hpp"
#include "Kx/Server/Operations/OLMJsonReply.hpp"
#include "Kx/Server/Operations/OLMParams.hpp"

#include <nlohmann/json.hpp>

namespace kx {

namespace get_attendee_status_detail {
namespace {

// Treats a missing key and an explicit null alike, as no time. Any other value must convert to
// ServerText, and a failed conversion leaves as an exception.
std::optional<ServerText> optionalTime(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return std::nullopt;
    return found->get<ServerText>();
}

} // namespace
} // namespace get_attendee_status_detail

// An absent time is left out rather than written as null. from_json reads a missing key as absent,
// so absence survives a round trip.
void to_json(nlohmann::json& json, const AttendeeStatus& status) {
    json = nlohmann::json::object();
    json["session_id"] = status.sessionId;
    if (status.lastCheckin) json["lastCheckin"] = *status.lastCheckin;
    if (status.lastCheckout) json["lastCheckout"] = *status.lastCheckout;
}

void from_json(const nlohmann::json& json, AttendeeStatus& status) {
    // Unlike the times, the id is required: at throws if the key is missing or if the value is no
    // object.
    const auto& id = json.at("session_id");
    // nlohmann would read 7.5 as 7; the service's id is a whole number.
    if (!id.is_number_integer()) {
        // Raised as the library's own type_error, so that it can be caught together with the other
        // decoding failures.
        throw nlohmann::json::type_error::create(302, "session_id: type must be an integer number, but is " +
                                                          std::string(id.type_name()),
                                                 &id);
    }
    status.sessionId = id.get<int64_t>();
    status.lastCheckin = get_attendee_status_detail::optionalTime(json, "lastCheckin");
    status.lastCheckout = get_attendee_status_detail::optionalTime(json, "lastCheckout");
}

std::shared_ptr<GetAttendeeStatusOperation> GetAttendeeStatusOperation::create(std::string badgeId) {
    return std::shared_ptr<GetAttendeeStatusOperation>(new GetAttendeeStatusOperation(std::move(badgeId)));
}

GetAttendeeStatusOperation::GetAttendeeStatusOperation(std::string badgeId)
    : OLMServerOperation("olm.getAttendeeStatus", AcceptType::xml), badgeId_(std::move(badgeId)) {}

// The order matters, as the arguments are positional: version and login first, then the badge in
// base64. hidePasswordValue is passed to the login part and does not affect the badge.
std::vector<KxXMLRPCValue> GetAttendeeStatusOperation::getParams(bool hidePasswordValue) const {
    auto params = olmVersionAndLogin("1.0", hidePasswordValue);
    params.emplace_back(carrowin::base64(std::string_view(badgeId_)));
    return params;
}

void GetAttendeeStatusOperation::parseServerResponse(const std::optional<ServerValue>& response) {
    const auto text = olmStringReply(response, "Server response is bad (1)");
    // Assigned only once the whole list has been decoded, so a reply that is refused leaves the
    // earlier value in place.
    response_ = decodeOLMJson<std::vector<AttendeeStatus>>(text);
}

std::shared_ptr<GetAttendeeStatus2Operation> GetAttendeeStatus2Operation::create(std::string badgeId,
                                                                                  std::string sessionId) {
    return std::shared_ptr<GetAttendeeStatus2Operation>(
        new GetAttendeeStatus2Operation(std::move(badgeId), std::move(sessionId)));
}

GetAttendeeStatus2Operation::GetAttendeeStatus2Operation(std::string badgeId, std::string sessionId)
    : OLMServerOperation("olm.getAttendeeStatus", AcceptType::xml),
      badgeId_(std::move(badgeId)),
      sessionId_(std::move(sessionId)) {}

std::vector<KxXMLRPCValue> GetAttendeeStatus2Operation::getParams(bool hidePasswordValue) const {
    auto params = olmVersionAndLogin("2.0", hidePasswordValue);
    params.emplace_back(carrowin::base64(std::string_view(badgeId_)));
    // The session id follows the badge as a plain string, not as base64. It is the argument that
    // the "1.0" form lacks.
    params.emplace_back(sessionId_);
    return params;
}

void GetAttendeeStatus2Operation::parseServerResponse(const std::optional<ServerValue>& response) {
    const auto text = olmStringReply(response, "Server response is bad (1)");
    auto times = decodeOLMJson<AttendanceTimes>(text, [](const nlohmann::json& object) {
        // find on a value that is no object returns end(), so without this check a reply such as
        // [] would pass as two absent times.
        if (!object.is_object()) {
            throw nlohmann::json::type_error::create(302, "type must be object, but is " +
                                                              std::string(object.type_name()),
                                                     &object);
        }
        return AttendanceTimes{get_attendee_status_detail::optionalTime(object, "lastCheckin"),
                               get_attendee_status_detail::optionalTime(object, "lastCheckout")};
    });
    // Both members are set after decoding has succeeded, so a refused reply changes neither. The
    // pair holds the check-in first and the check-out second, as the lambda above builds it.
    lastCheckin_ = std::move(times.first);
    lastCheckout_ = std::move(times.second);
}

void OLMServerManager::getAttendeeStatus(const std::string& badgeId,
                                         OLMCompletion<std::vector<AttendeeStatus>> complete) {
    auto operation = GetAttendeeStatusOperation::create(badgeId);
    // The getter receives the operation as an argument. Capturing the shared pointer instead would
    // let the operation own itself through its own handler.
    installOLMHandlers<std::vector<AttendeeStatus>>(operation, std::move(complete),
                                                    [](const GetAttendeeStatusOperation& op) { return op.response(); });
    defaultManager().execute(operation);
}

// Passing a session id selects the "2.0" call, which yields one pair of times instead of a list.
// Either time may be absent.
void OLMServerManager::getAttendeeStatus(const std::string& badgeId, const std::string& sessionId,
                                         OLMCompletion<AttendanceTimes> complete) {
    auto operation = GetAttendeeStatus2Operation::create(badgeId, sessionId);
    installOLMHandlers<AttendanceTimes>(operation, std::move(complete), [](const GetAttendeeStatus2Operation& op) {
        return AttendanceTimes{op.lastCheckin(), op.lastCheckout()};
    });
    defaultManager().execute(operation);
}

} // namespace kx
