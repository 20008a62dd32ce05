/*
 * Fetches the account settings and gives them to a callback or to an awaiting coroutine. The entry
 * points choose the protocol version and hand a GetSettingsOperation3 to runSettings(), which ties
 * the completion to it and executes it. The decoded settings stay in the operation until the
 * success handler passes them on.
 */
#include "Kx/Server/Operations/GetSettingsOperation3.hpp"

#include "Kx/Server/OLMServerManager.hpp"

#include <variant>

namespace kx {

std::shared_ptr<GetSettingsOperation3> GetSettingsOperation3::create(std::string version, std::string appVersion,
                                                                     std::string tovoVersion) {
    return std::shared_ptr<GetSettingsOperation3>(
        new GetSettingsOperation3(std::move(version), std::move(appVersion), std::move(tovoVersion)));
}

// The account's settings become the client's own: they are stored whole,
// as the service sent them.
void GetSettingsOperation3::decodeSettings(const ServerText& json) {
    settings_ = OLMAccountSettings::decode(json.wholeUnmasked());
}

namespace get_settings_operation3_detail {
namespace {

// The completion sits in a shared object because both handlers need it and it can be moved only
// once.
void runSettings(std::shared_ptr<GetSettingsOperation3> operation,
                 std::function<void(std::expected<OLMAccountSettings, platform::Error>)> complete) {
    auto shared = std::make_shared<decltype(complete)>(std::move(complete));
    // The operation holds its handlers, so a strong pointer in one of them would form a cycle and
    // the operation would never be freed.
    std::weak_ptr<GetSettingsOperation3> weak = operation;
    operation->setFailureHandler([shared](platform::Error error) { (*shared)(std::unexpected(std::move(error))); });
    operation->setSuccessHandler([shared, weak] {
        if (auto self = weak.lock()) (*shared)(self->settings());
    });
    OLMServerManager::defaultManager().execute(operation);
}

} // namespace
} // namespace get_settings_operation3_detail

void OLMServerManager::downloadSettings(const std::string& appVer, const std::string& tovoVer,
                                        std::function<void(std::expected<OLMAccountSettings, platform::Error>)> complete) {
    const auto info = defaultManager().loginInfo();
    if (!info) {
        // Without a login nothing is sent: the caller gets default settings as a success, and the
        // completion runs before this function returns.
        complete(OLMAccountSettings());
        return;
    }
    // A roster member asks with "3.1", another login with "3.0".
    const bool roster = std::holds_alternative<RosterMember>(info->form());
    get_settings_operation3_detail::runSettings(GetSettingsOperation3::create(roster ? "3.1" : "3.0", appVer, tovoVer),
                                                std::move(complete));
}

// Wraps the callback form and throws its error. The lambda may hold the two texts by reference
// because they are parameters kept in the coroutine frame while it is suspended.
platform::Task<OLMAccountSettings> OLMServerManager::downloadSettings(std::string appVer, std::string tovoVer) {
    auto result = co_await platform::CallbackAwaiter<std::expected<OLMAccountSettings, platform::Error>>(
        [&appVer, &tovoVer](std::function<void(std::expected<OLMAccountSettings, platform::Error>)> done) {
            downloadSettings(appVer, tovoVer, std::move(done));
        });
    if (!result) throw std::move(result).error();
    co_return std::move(*result);
}

// Uses fixed version texts and, unlike downloadSettings(), does not look at the login first.
void OLMServerManager::downloadSettings5(
    std::function<void(std::expected<OLMAccountSettings, platform::Error>)> complete) {
    get_settings_operation3_detail::runSettings(GetSettingsOperation3::create("5.0", "1.0", "3."), std::move(complete));
}

} // namespace kx
