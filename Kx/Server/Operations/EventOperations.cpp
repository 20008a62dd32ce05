/*
 * Implements the manager's calls for emergency events, event notes, server parameters, attendee
 * sessions and text messages. A call builds an operation, installs the completion on it and only
 * then passes it to execute, so the handlers are in place before a reply can arrive. The
 * operations supply their arguments through ownParams. Those that return data also override
 * parseServerResponse, which checks the reply and stores the result that the completion later
 * reads.
 */
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/OLMSimpleOperation.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include <nlohmann/json.hpp>

namespace kx {

namespace event_operations_detail {
namespace {

using carrowin::base64;
using StringMap = std::map<std::string, std::string>;

// A struct whose members are all strings; absent for anything else.
std::optional<ServerTextMap> stringStruct(const ServerValue& value) {
    // Gives nullopt rather than an empty map, because a struct with no members is valid and yields
    // the empty map.
    if (value.type() != ServerValue::Type::dictionary) return std::nullopt;
    ServerTextMap out;
    for (auto& [name, member] : value.members()) {
        // One member of another type rejects the whole struct, so a partly converted map is never
        // returned.
        if (!member.isText()) return std::nullopt;
        // The end position is only a hint: it makes insertion cheap when names arrive in ascending
        // order, and names in another order still land in their right place.
        out.emplace_hint(out.end(), std::move(name), *member.text());
    }
    return out;
}

// White space and line breaks as Unicode has them (the White_Space
// property), so that a no-break space or a line separator typed or pasted
// around the reason goes too.
bool isTrimmedSpace(char32_t scalar) {
    // 0x09 to 0x0D runs from tab to carriage return, and 0x2000 to 0x200A holds the spaces of
    // various widths. The zero-width space 0x200B lies just outside the range and is kept.
    return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x20 || scalar == 0x85 || scalar == 0xA0 ||
           scalar == 0x1680 || (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x2028 || scalar == 0x2029 ||
           scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

// The scalar whose UTF-8 form starts at `at`, and its length; length 0 for
// bytes that are no well-formed scalar.
std::pair<char32_t, size_t> scalarAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(at);
    // The high bits of the first byte give the length: 0xC2 >> 5 is 6, so two bytes. A
    // continuation byte such as 0xA0 fits none of the patterns and gives 0.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, before the loop below could read
    // past it.
    if (length == 0 || at + length > text.size()) return {0, 0};
    // The mask keeps the payload bits of the lead byte: for length 2, 0x7F >> 2 is 0x1F. For the
    // no-break space C2 A0 this leaves 0x02, and the loop then makes (0x02 << 6) | 0x20, which is
    // 0xA0.
    char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t index = 1; index < length; ++index) {
        if ((byte(at + index) & 0xC0) != 0x80) return {0, 0};
        scalar = (scalar << 6) | (byte(at + index) & 0x3F);
    }
    return {scalar, length};
}

// Trims white space from both ends and turns each plain space left inside into an underscore: "
// Fire drill " becomes "Fire_drill". Other white space inside, such as a tab, stays as it is. A
// reason of nothing but white space comes out empty.
std::string normalisedReason(std::string reason) {
    size_t start = 0;
    while (start < reason.size()) {
        const auto [scalar, length] = scalarAt(reason, start);
        // Bytes that do not decode end the trimming and stay in the text.
        if (length == 0 || !isTrimmedSpace(scalar)) break;
        start += length;
    }
    size_t end = reason.size();
    while (end > start) {
        // Walking backwards, the length is not known in advance, so step over continuation bytes
        // (10xxxxxx) until the lead byte is found. The bound at start keeps the walk out of what
        // the first loop has already trimmed.
        size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(reason[lead]) & 0xC0) == 0x80) --lead;
        const auto [scalar, length] = scalarAt(reason, lead);
        // The decoded scalar has to end exactly at end. For "a" followed by C2 A0 A0, the walk
        // stops at C2, whose scalar covers two bytes while three were passed, so trimming stops
        // and the stray byte is not cut off along with a space.
        if (length == 0 || lead + length != end || !isTrimmedSpace(scalar)) break;
        end = lead;
    }
    // If everything was trimmed, start equals the size of the text, which substr accepts and
    // answers with an empty string.
    reason = reason.substr(start, end - start);
    // Going byte by byte cannot damage a longer character, since every byte of a multi-byte UTF-8
    // sequence is 0x80 or above and so never equals a space.
    for (auto& c : reason) {
        if (c == ' ') c = '_';
    }
    return reason;
}

// Creates an emergency event and keeps the name the service gives it. The reason is normalised
// once, in the constructor, so ownParams sends the trimmed text with underscores.
class CreateEmergencyEventOperation : public OLMSimpleOperation {
public:
    CreateEmergencyEventOperation(std::string reason, OLMServerManager::EMAssignedMembers assigned,
                                  std::optional<std::vector<int64_t>> rosters)
        : OLMSimpleOperation("olm.createEmergencyEvent", "2.1"),
          reason_(normalisedReason(std::move(reason))),
          assigned_(assigned),
          rosters_(std::move(rosters)) {}

    void install(std::function<void(std::expected<ServerText, platform::Error>)> complete) {
        // The getter captures this without owning it, so it must not run after the operation is
        // gone. A success without a name reaches the caller as an empty ServerText, not as an
        // error.
        completeWithResult<ServerText>(std::move(complete), [this] { return eventName_.value_or(ServerText()); });
    }

    void parseServerResponse(const std::optional<ServerValue>& response) override {
        kxlog("[OLM] response: " + replyText(response));
        // A bare text is the service's own message. It has to be tested before the struct check,
        // which would turn it into the generic error.
        if (response && response->isText()) throw OLMError::serverMessage(*response);
        const auto members = response ? stringStruct(*response) : std::nullopt;
        if (!members) throw OLMError::otherError("Unexpected server response");
        const auto status = members->find("status");
        // The comparison is exact, including case. A missing name does not fail the call;
        // eventName_ just stays unset.
        if (status != members->end() && status->second == "Success") {
            if (const auto name = members->find("name"); name != members->end()) eventName_ = name->second;
            return;
        }
        // Covers a missing status, reported as "status is nil", as well as any other value. The
        // status is unmasked to build the message, which is then wrapped in ServerText again.
        throw OLMError::otherError(ServerText(
            "status is " + (status == members->end() ? std::string("nil") : status->second.wholeUnmasked())));
    }

protected:
    std::vector<KxXMLRPCValue> ownParams(bool) const override {
        KxXMLRPCValue::Array rosterIds;
        // No rosters and an empty list send the same empty array, so the key is always present.
        // value_or returns a temporary, which the range-for keeps alive for the whole loop.
        for (const auto id : rosters_.value_or(std::vector<int64_t>{})) rosterIds.emplace_back(id);
        return {KxXMLRPCValue::Members{
            {"reason", base64(std::string_view(reason_))},
            {"members", base64(std::string_view(std::to_string(static_cast<int>(assigned_))))},
            {"roster_ids", std::move(rosterIds)},
        }};
    }

private:
    std::string reason_;
    OLMServerManager::EMAssignedMembers assigned_;
    std::optional<std::vector<int64_t>> rosters_;
    std::optional<ServerText> eventName_;
};

// Sends a map of strings as one JSON object in a single base64 argument. The text is built in the
// constructor, so the operation does not depend on the caller's map afterwards.
class SetParameters : public OLMSimpleOperation {
public:
    explicit SetParameters(const StringMap& dictionary) : OLMSimpleOperation("olm.setParameters", "1.0") {
        try {
            // dump throws for a string that is not valid UTF-8. The exception does not leave the
            // constructor; json_ is then empty.
            json_ = nlohmann::json(dictionary).dump();
        } catch (const nlohmann::json::exception&) {
            json_.clear();
        }
    }

protected:
    std::vector<KxXMLRPCValue> ownParams(bool) const override { return {base64(std::string_view(json_))}; }

private:
    std::string json_;
};

// Fetches the attendee sessions as a list of string maps, all or nothing: one element that is no
// struct of texts fails the whole call.
class GetAttendeeSessionsOperation : public OLMSimpleOperation {
public:
    GetAttendeeSessionsOperation() : OLMSimpleOperation("olm.getAttendeeSessions", "1.0") {}

    void install(std::function<void(std::expected<std::vector<ServerTextMap>, platform::Error>)> complete) {
        completeWithResult<std::vector<ServerTextMap>>(
            std::move(complete), [this] { return sessions_.value_or(std::vector<ServerTextMap>{}); });
    }

    void parseServerResponse(const std::optional<ServerValue>& response) override {
        kxlog("[OLM] response: " + replyText(response));
        // Tested before the array check, so that the service's own message reaches the caller
        // instead of the generic error.
        if (response && response->isText()) throw OLMError::serverMessage(*response);
        if (!response || response->type() != ServerValue::Type::array) {
            throw OLMError::otherError("Unexpected server response");
        }
        // Collected locally and moved into sessions_ after the last element has passed, so a throw
        // midway leaves the member untouched. An empty array is a valid reply and gives an empty
        // list.
        std::vector<ServerTextMap> sessions;
        for (const auto& element : response->elements()) {
            auto session = stringStruct(element);
            if (!session) throw OLMError::otherError("Unexpected server response");
            sessions.push_back(std::move(*session));
        }
        sessions_ = std::move(sessions);
    }

protected:
    std::vector<KxXMLRPCValue> ownParams(bool) const override { return {}; }

private:
    std::optional<std::vector<ServerTextMap>> sessions_;
};

// Starts a session by name, optionally with a database. It leaves the reply to the handling
// inherited from OLMSimpleOperation.
class StartAttendeeSessionOperation : public OLMSimpleOperation {
public:
    StartAttendeeSessionOperation(std::string sessionName, std::optional<std::string> dbName)
        : OLMSimpleOperation("olm.startAttendeeSession", "1.0"),
          sessionName_(std::move(sessionName)),
          dbName_(std::move(dbName)) {}

protected:
    std::vector<KxXMLRPCValue> ownParams(bool) const override {
        std::vector<KxXMLRPCValue> out{base64(std::string_view(sessionName_))};
        // Without a database the argument list is one shorter; no empty placeholder is sent. The
        // database name goes as a plain string, while the session name is base64.
        if (dbName_) out.emplace_back(*dbName_);
        return out;
    }

private:
    std::string sessionName_;
    std::optional<std::string> dbName_;
};

// Sends a message without naming an event or recipients; SendSms2Operation is the form that does.
class SendSmsOperation : public OLMSimpleOperation {
public:
    explicit SendSmsOperation(std::string message)
        : OLMSimpleOperation("olm.sendSMS", "1.0"), message_(std::move(message)) {}

protected:
    std::vector<KxXMLRPCValue> ownParams(bool) const override { return {base64(std::string_view(message_))}; }

private:
    std::string message_;
};

// Uses the same method name as SendSmsOperation. The "2.0" goes with a different argument list,
// whose order is event, message, badges.
class SendSms2Operation : public OLMSimpleOperation {
public:
    SendSms2Operation(std::string eventId, std::string message, std::vector<std::string> badgeIds)
        : OLMSimpleOperation("olm.sendSMS", "2.0"),
          eventId_(std::move(eventId)),
          message_(std::move(message)),
          badgeIds_(std::move(badgeIds)) {}

protected:
    std::vector<KxXMLRPCValue> ownParams(bool) const override {
        KxXMLRPCValue::Array badges;
        // Each badge id is wrapped on its own, giving an array of base64 values. With no badges an
        // empty array is still sent, which keeps the number of arguments at three.
        for (const auto& badge : badgeIds_) badges.emplace_back(base64(std::string_view(badge)));
        return {base64(std::string_view(eventId_)), base64(std::string_view(message_)), std::move(badges)};
    }

private:
    std::string eventId_;
    std::string message_;
    std::vector<std::string> badgeIds_;
};

} // namespace
} // namespace event_operations_detail

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. A new enumerator must be added here by hand, and also to the range in
// emAssignedMembers and to both label functions.
const std::vector<OLMServerManager::EMAssignedMembers>& OLMServerManager::allEMAssignedMembers() {
    static const std::vector<EMAssignedMembers> all{EMAssignedMembers::checkedIn, EMAssignedMembers::allMembers,
                                                    EMAssignedMembers::selectedRosters};
    return all;
}

std::optional<OLMServerManager::EMAssignedMembers> OLMServerManager::emAssignedMembers(int64_t rawValue) {
    // The range is checked before the cast, because static_cast itself would not refuse an unknown
    // number: 2 is converted, while 3 and -1 give nullopt.
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return static_cast<EMAssignedMembers>(rawValue);
}

std::string OLMServerManager::shortLabel(EMAssignedMembers members) {
    switch (members) {
    case EMAssignedMembers::checkedIn: return "Only checked-in";
    case EMAssignedMembers::allMembers: return "All members";
    case EMAssignedMembers::selectedRosters: return "From selected rosters";
    }
    // Reached only by a value that matches none of the cases. With no default label, compilers can
    // warn when an enumerator lacks its case.
    return {};
}

// Differs from shortLabel in the texts for checked-in members and for rosters; the text for all
// members is the same.
std::string OLMServerManager::longLabel(EMAssignedMembers members) {
    switch (members) {
    case EMAssignedMembers::checkedIn: return "Only checked-in to current events";
    case EMAssignedMembers::allMembers: return "All members";
    case EMAssignedMembers::selectedRosters: return "Members from selected rosters";
    }
    return {};
}

// The rosters are passed on whatever assigned says, so keeping the two consistent is up to the
// caller.
void OLMServerManager::createEmergencyEvent(const std::string& reason, EMAssignedMembers assigned,
                                            const std::optional<std::vector<int64_t>>& rosters,
                                            std::function<void(std::expected<ServerText, platform::Error>)> complete) {
    auto operation = std::make_shared<event_operations_detail::CreateEmergencyEventOperation>(reason, assigned, rosters);
    operation->install(std::move(complete));
    defaultManager().execute(operation);
}

// A note has no operation of its own. It is a setParameters call whose action_name entry marks it
// as a note, so its outcome arrives the way it does for other parameters.
void OLMServerManager::send(const std::string& note, const std::string& eventId, VoidCompletion complete) {
    setParameters({{"action_name", "save_event_note"}, {"event_id", eventId}, {"note", note}}, std::move(complete));
}

void OLMServerManager::setParameters(const std::map<std::string, std::string>& dictionary, VoidCompletion complete) {
    auto operation = std::make_shared<event_operations_detail::SetParameters>(dictionary);
    operation->completeWith(std::move(complete));
    defaultManager().execute(operation);
}

void OLMServerManager::getAttendeeSessions(
    std::function<void(std::expected<std::vector<ServerTextMap>, platform::Error>)> complete) {
    auto operation = std::make_shared<event_operations_detail::GetAttendeeSessionsOperation>();
    operation->install(std::move(complete));
    defaultManager().execute(operation);
}

void OLMServerManager::startAttendeeSession(const std::string& name, const std::optional<std::string>& databaseName,
                                            VoidCompletion complete) {
    auto operation = std::make_shared<event_operations_detail::StartAttendeeSessionOperation>(name, databaseName);
    operation->completeWith(std::move(complete));
    defaultManager().execute(operation);
}

void OLMServerManager::sendSms(const std::string& message, VoidCompletion complete) {
    auto operation = std::make_shared<event_operations_detail::SendSmsOperation>(message);
    operation->completeWith(std::move(complete));
    defaultManager().execute(operation);
}

// Coroutine form of the badge message, which throws the error if the call fails. The parameters
// are taken by value so that they live in the coroutine's frame; references to a caller's
// temporaries could dangle once it is suspended.
platform::Task<void> OLMServerManager::sendSms2(std::string eventId, std::string message,
                                                std::vector<std::string> badgeIDs) {
    // The coroutine frame must not own the operation: its handler resumes
    // the frame, which may end (and free its locals) inside that handler.
    auto result = co_await platform::CallbackAwaiter<std::expected<void, platform::Error>>(
        [&eventId, &message, &badgeIDs](std::function<void(std::expected<void, platform::Error>)> done) {
            // The values are moved out of the coroutine's parameters, which must not be read after
            // this point.
            auto operation = std::make_shared<event_operations_detail::SendSms2Operation>(
                std::move(eventId), std::move(message), std::move(badgeIDs));
            operation->completeWith(std::move(done));
            defaultManager().execute(operation);
        });
    if (!result) throw std::move(result).error();
}

} // namespace kx
