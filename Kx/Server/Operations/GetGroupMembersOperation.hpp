/*
 * Keeps the reply as two lists of ServerText, which stay empty until decodeSettings() has run on
 * the reply's JSON text.
 */
#pragma once

#include "Kx/Server/ServerText.hpp"

#include "Kx/Server/Operations/GetSettingsOperation.hpp"

namespace kx {

// The account's group members and managers, protocol "4.1".
class GetGroupMembersOperation : public GetSettingsOperation {
public:
    // Takes no version, unlike the base's create(): this class serves one protocol.
    static std::shared_ptr<GetGroupMembersOperation> create(std::string appVersion, std::string tovoVersion);
    const std::vector<ServerText>& members() const { return members_; }
    const std::vector<ServerText>& managers() const { return managers_; }
    void decodeSettings(const ServerText& json) override;

private:
    using GetSettingsOperation::GetSettingsOperation;
    std::vector<ServerText> members_;
    std::vector<ServerText> managers_;
};

} // namespace kx
