/*
 * Puts together the version, the login fields and the subclass's own values, in that order, and
 * reports the outcome to one completion. The login is read each time the list is built, not when
 * the operation is created.
 */
#include "Kx/Server/Operations/OLMSimpleOperation.hpp"

#include "Kx/Server/OLMServerManager.hpp"

namespace kx {

OLMSimpleOperation::OLMSimpleOperation(std::string method, std::string version)
    : OLMServerOperation(std::move(method), AcceptType::xml), version_(std::move(version)) {
    setTimeout(30);
}

std::vector<KxXMLRPCValue> OLMSimpleOperation::getParams(bool hidePasswordValue) const {
    std::vector<KxXMLRPCValue> params{version_};
    for (auto& field : OLMServerManager::defaultManager().getBase64LoginInfo(hidePasswordValue)) {
        params.emplace_back(std::move(field));
    }
    for (auto& value : ownParams(hidePasswordValue)) params.push_back(std::move(value));
    return params;
}

void OLMSimpleOperation::completeWith(Completion complete) {
    // Both handlers share one completion, which must not be empty, since neither checks it.
    auto shared = std::make_shared<Completion>(std::move(complete));
    setFailureHandler([shared](platform::Error error) { (*shared)(std::unexpected(std::move(error))); });
    setSuccessHandler([shared] { (*shared)({}); });
}

} // namespace kx
