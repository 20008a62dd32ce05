#pragma once

#include "Kx/Server/OLMServerOperation.hpp"
#include "Kx/Server/Operations/OLMPictureInfo.hpp"

#include <expected>
#include <functional>

namespace kx {

// "olm.getPictureInfo": the picture's size, date and md5 as JSON text.
class GetPictureInfoOperation : public OLMServerOperation {
public:
    using Completion = std::function<void(std::expected<OLMPictureInfo, platform::Error>)>;
    static std::shared_ptr<GetPictureInfoOperation> create(std::string filename, Completion complete);

    const OLMPictureInfo& pictureInfo() const { return pictureInfo_; }
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    void parseServerResponse(const std::optional<ServerValue>& response) override;

    // Version, login fields and the base64 file name, shared with the
    // picture call.
    static std::vector<KxXMLRPCValue> pictureParams(const std::string& filename, bool hidePasswordValue);

private:
    GetPictureInfoOperation(std::string filename, Completion complete);
    std::string filename_;
    OLMPictureInfo pictureInfo_;
};

} // namespace kx
