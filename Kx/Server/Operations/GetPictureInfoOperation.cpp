/*
 * Asks the service for a picture's details and hands them to a completion as an OLMPictureInfo.
 * The parameters come from pictureParams(), parseServerResponse() fills pictureInfo_, and the
 * success handler then reads that member, so parsing has to come first. A failure reaches the same
 * completion as an unexpected value.
 */
#include "Kx/Server/Operations/GetPictureInfoOperation.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"

namespace kx {

std::shared_ptr<GetPictureInfoOperation> GetPictureInfoOperation::create(std::string filename, Completion complete) {
    return std::shared_ptr<GetPictureInfoOperation>(new GetPictureInfoOperation(std::move(filename), std::move(complete)));
}

GetPictureInfoOperation::GetPictureInfoOperation(std::string filename, Completion complete)
    : OLMServerOperation("olm.getPictureInfo", AcceptType::xml), filename_(std::move(filename)) {
    kxlog("filename = " + filename_);
    setTimeout(30);
    // Both handlers need the completion, and it can be moved only once, so they share one object.
    auto shared = std::make_shared<Completion>(std::move(complete));
    setFailureHandler([shared](platform::Error error) { (*shared)(std::unexpected(std::move(error))); });
    // The operation is kept by its request until this handler has run.
    setSuccessHandler([shared, this] { (*shared)(pictureInfo_); });
}

// The order is fixed: version, login fields, file name. A roster member login sends "2.0", another
// login "1.0".
std::vector<KxXMLRPCValue> GetPictureInfoOperation::pictureParams(const std::string& filename,
                                                                  bool hidePasswordValue) {
    auto& manager = OLMServerManager::defaultManager();
    std::vector<KxXMLRPCValue> params{manager.useRosterMemberLogin() ? "2.0" : "1.0"};
    for (auto& field : manager.getBase64LoginInfo(hidePasswordValue)) params.emplace_back(std::move(field));
    params.emplace_back(carrowin::base64(std::string_view(filename)));
    return params;
}

std::vector<KxXMLRPCValue> GetPictureInfoOperation::getParams(bool hidePasswordValue) const {
    return pictureParams(filename_, hidePasswordValue);
}

void GetPictureInfoOperation::parseServerResponse(const std::optional<ServerValue>& response) {
    // A missing reply and a reply that is not text end in the same error, leaving pictureInfo_ as
    // constructed.
    if (!response || !response->isText()) throw OLMError::otherError("Server response is bad");
    pictureInfo_ = OLMPictureInfo::decode(*response->text());
}

} // namespace kx
