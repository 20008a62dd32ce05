#pragma once

#include "Kx/Server/Operations/GetSettingsOperation.hpp"

namespace kx {

// The account's group members and managers, protocol "4.1".
class GetGroupMembersOperation : public GetSettingsOperation {
public:
    static std::shared_ptr<GetGroupMembersOperation> create(std::string appVersion, std::string tovoVersion);
    const std::vector<std::string>& members() const { return members_; }
    const std::vector<std::string>& managers() const { return managers_; }
    void decodeSettings(std::string_view json) override;

private:
    using GetSettingsOperation::GetSettingsOperation;
    std::vector<std::string> members_;
    std::vector<std::string> managers_;
};

} // namespace kx
