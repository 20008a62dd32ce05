#pragma once

#include "Kx/Server/OLMServerOperation.hpp"
#include "Kx/Server/ServerText.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// One attendance session of a badge; the times are the service's texts.
struct AttendeeStatus {
    int64_t sessionId = 0;
    std::optional<ServerText> lastCheckin;
    std::optional<ServerText> lastCheckout;

    friend bool operator==(const AttendeeStatus&, const AttendeeStatus&) = default;
};
void to_json(nlohmann::json& json, const AttendeeStatus& status);
// "session_id" must be a JSON integer; a time that is neither text nor null
// is refused.
void from_json(const nlohmann::json& json, AttendeeStatus& status);

// The badge's records of every session ("1.0").
class GetAttendeeStatusOperation : public OLMServerOperation {
public:
    static std::shared_ptr<GetAttendeeStatusOperation> create(std::string badgeId);

    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    void parseServerResponse(const std::optional<ServerValue>& response) override;

    const std::string& badgeId() const { return badgeId_; }
    const std::vector<AttendeeStatus>& response() const { return response_; }

private:
    explicit GetAttendeeStatusOperation(std::string badgeId);
    std::string badgeId_;
    std::vector<AttendeeStatus> response_;
};

// The last check-in and check-out of one session ("2.0").
class GetAttendeeStatus2Operation : public OLMServerOperation {
public:
    static std::shared_ptr<GetAttendeeStatus2Operation> create(std::string badgeId, std::string sessionId);

    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    void parseServerResponse(const std::optional<ServerValue>& response) override;

    const std::optional<ServerText>& lastCheckin() const { return lastCheckin_; }
    const std::optional<ServerText>& lastCheckout() const { return lastCheckout_; }

private:
    GetAttendeeStatus2Operation(std::string badgeId, std::string sessionId);
    std::string badgeId_;
    std::string sessionId_;
    std::optional<ServerText> lastCheckin_;
    std::optional<ServerText> lastCheckout_;
};

} // namespace kx
