#pragma once

#include "Kx/Server/OLMServerOperation.hpp"
#include "Kx/Server/ServerText.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// "quillbox.getSettings": the reply is an array whose second element is JSON
// text; subclasses decode that text, the protocol version chooses what the
// service puts in it.
class GetSettingsOperation : public OLMServerOperation {
public:
    static std::shared_ptr<GetSettingsOperation> create(std::string version, std::string appVersion,
                                                        std::string tovoVersion);

    const std::string& version() const { return version_; }
    const std::string& appVersion() const { return appVersion_; }
    const std::string& tovoVersion() const { return tovoVersion_; }

    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    void parseServerResponse(const std::optional<ServerValue>& response) override;
    // Throws platform::Error; this base cannot decode anything.
    virtual void decodeSettings(const ServerText& json);

protected:
    GetSettingsOperation(std::string version, std::string appVersion, std::string tovoVersion);

private:
    std::string version_;
    std::string appVersion_;
    std::string tovoVersion_;
};

} // namespace kx
