/*
 * Sends the settings request and picks the JSON text out of the reply. getParams() builds the
 * call, parseServerResponse() checks the shape of the reply and passes its second element to the
 * virtual decodeSettings(), where a subclass turns the text into its own result. A reply of the
 * wrong shape throws before any decoding.
 */
#include "Kx/Server/Operations/GetSettingsOperation.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"

namespace kx {

std::shared_ptr<GetSettingsOperation> GetSettingsOperation::create(std::string version, std::string appVersion,
                                                                   std::string tovoVersion) {
    return std::shared_ptr<GetSettingsOperation>(
        new GetSettingsOperation(std::move(version), std::move(appVersion), std::move(tovoVersion)));
}

GetSettingsOperation::GetSettingsOperation(std::string version, std::string appVersion, std::string tovoVersion)
    : OLMServerOperation("quillbox.getSettings", AcceptType::xml),
      version_(std::move(version)),
      appVersion_(std::move(appVersion)),
      tovoVersion_(std::move(tovoVersion)) {
    setTimeout(30);
}

// The order is fixed: the version in plain text, the login fields, then the two further versions
// in base64.
std::vector<KxXMLRPCValue> GetSettingsOperation::getParams(bool hidePasswordValue) const {
    std::vector<KxXMLRPCValue> params{version_};
    for (auto& field : OLMServerManager::defaultManager().getBase64LoginInfo(hidePasswordValue)) {
        params.emplace_back(std::move(field));
    }
    params.emplace_back(carrowin::base64(std::string_view(appVersion_)));
    params.emplace_back(carrowin::base64(std::string_view(tovoVersion_)));
    return params;
}

void GetSettingsOperation::parseServerResponse(const std::optional<ServerValue>& response) {
    // The settings carry the passphrase, the PIN and the FTP credentials.
    kxlog("[OLM] response: " + replyText(response));
    // A missing reply becomes an empty list, so one size check covers both cases. The numbers in
    // the messages tell a reply that is too short (1) from a second element that is not text (2).
    const auto elements = response ? response->elements() : ServerValue::Elements();
    if (elements.size() < 2) throw OLMError::otherError("Server response is bad (1)");
    const auto& element = elements[1];
    kxlog("[OLM] array[1]: " + element.logged());
    if (!element.isText()) throw OLMError::otherError("Server response is bad (2)");
    decodeSettings(*element.text());
}

// An operation made by this class's own create() ends here even when the reply is well formed.
void GetSettingsOperation::decodeSettings(const ServerText&) { throw OLMError::otherError("Failed to decode settings"); }

} // namespace kx
