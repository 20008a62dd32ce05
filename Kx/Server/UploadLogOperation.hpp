#pragma once

#include "Kx/Server/OLMServerOperation.hpp"

#include <string>

namespace kx {

// Sends the zipped log archive as the raw body; the arguments travel in
// "Qbx-" header fields.
class UploadLogOperation : public OLMServerOperation {
public:
    static std::shared_ptr<UploadLogOperation> create(std::string username, std::string password,
                                                      platform::Data zippedContent);

    bool requiresLoginInfo() const override { return false; }
    std::optional<platform::Data> body(bool hidePasswordValue) override;
    std::optional<HeaderFields> getAdditionalHeaderFields(bool hidePasswordValue) override;
    std::string description() override;

    const std::string& logName() const { return logName_; }

private:
    UploadLogOperation(std::string username, std::string password, platform::Data zippedContent);

    std::string username_;
    std::string logPass_;
    std::string logName_;
    platform::Data zippedContent_;
};

} // namespace kx
