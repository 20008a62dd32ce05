/*
 * Holds the settings and login of the cloud client and runs its operations. execute() checks the
 * login where the operation needs one, then creates a request on the dispatch queue and keeps it
 * by uid until it reports its end. Two kinds of state are kept apart: settings and login are
 * guarded by mutexes and handed out as copies, whereas the table of requests has no mutex and is
 * touched only in blocks on requestsDispatchQueue_. Looking up, cancelling and counting requests
 * go through that queue too.
 */
#include "Kx/Server/OLMServerManager.hpp"

#include "Kx/Server/ServerText.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerRequest.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cctype>
#include <regex>

#ifndef KX_SERVER_LIVE_URL
// A default for builds that do not define the macro; setLiveURL() can replace the value at run
// time.
#define KX_SERVER_LIVE_URL "https://example.com/api/"
#endif
#ifndef KX_SERVER_DEV_URL
#define KX_SERVER_DEV_URL "https://dev.example.com/api/"
#endif
#ifndef KX_SERVER_DOMAIN
#define KX_SERVER_DOMAIN "example.com"
#endif

namespace kx {

namespace kx_olm_server_manager_detail {
namespace {

// Addresses shared by the whole process, with a mutex of their own because the static accessors
// work without a manager.
struct Deployment {
    std::mutex mutex;
    std::string liveURL = KX_SERVER_LIVE_URL;
    std::string devURL = KX_SERVER_DEV_URL;
    std::string domain = KX_SERVER_DOMAIN;
};

Deployment& deployment() {
    static Deployment* settings = new Deployment();
    return *settings;
}

void olmLog(const std::string& message, std::string_view function, uint64_t line) {
    kxlog(message, "OLMServerManager", function, line);
}

// Puts a backslash before each character with a meaning in a regular expression: "example.com"
// becomes "example\.com", whose dot matches nothing but a dot.
std::string regexEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

} // namespace
} // namespace kx_olm_server_manager_detail

const std::string& OLMServerManager::LoginInfo::email() const {
    // Both login forms have an email field, so one generic lambda serves them. The spelled-out
    // return type keeps the result a reference into form_, which is valid only while this
    // LoginInfo lives and keeps its form.
    return std::visit([](const auto& form) -> const std::string& { return form.email; }, form_);
}

OLMServerManager& OLMServerManager::defaultManager() {
    // Not destroyed at exit, so blocks that captured this stay valid however late they run.
    static OLMServerManager* manager = new OLMServerManager();
    return *manager;
}

// The live address is read once, here. A later setLiveURL() does not reach an existing manager;
// its address changes through setBaseServerURL().
OLMServerManager::OLMServerManager()
    : baseServerURL_(liveURL()),
      requestsDispatchQueue_(platform::DispatchQueue::create("com.carrowin.olmmanager.requests")) {}

std::string OLMServerManager::liveURL() {
    auto& settings = kx_olm_server_manager_detail::deployment();
    std::lock_guard lock(settings.mutex);
    return settings.liveURL;
}
std::string OLMServerManager::devURL() {
    auto& settings = kx_olm_server_manager_detail::deployment();
    std::lock_guard lock(settings.mutex);
    return settings.devURL;
}
std::string OLMServerManager::serviceDomain() {
    auto& settings = kx_olm_server_manager_detail::deployment();
    std::lock_guard lock(settings.mutex);
    return settings.domain;
}
void OLMServerManager::setLiveURL(std::string url) {
    auto& settings = kx_olm_server_manager_detail::deployment();
    std::lock_guard lock(settings.mutex);
    settings.liveURL = std::move(url);
}
void OLMServerManager::setDevURL(std::string url) {
    auto& settings = kx_olm_server_manager_detail::deployment();
    std::lock_guard lock(settings.mutex);
    settings.devURL = std::move(url);
}
void OLMServerManager::setServiceDomain(std::string domain) {
    auto& settings = kx_olm_server_manager_detail::deployment();
    std::lock_guard lock(settings.mutex);
    settings.domain = std::move(domain);
}

// Returns a copy, so a caller can look at several fields of one login while another thread sets a
// new one.
std::optional<OLMServerManager::LoginInfo> OLMServerManager::loginInfo() const {
    std::lock_guard lock(mutex_);
    return loginInfo_;
}
void OLMServerManager::setLoginInfo(std::optional<LoginInfo> info) {
    std::lock_guard lock(mutex_);
    loginInfo_ = std::move(info);
}
bool OLMServerManager::useRosterMemberLogin() const {
    const auto info = loginInfo();
    return info && std::holds_alternative<RosterMember>(info->form());
}
std::string OLMServerManager::baseServerURL() const {
    std::lock_guard lock(mutex_);
    return baseServerURL_;
}
void OLMServerManager::setBaseServerURL(std::string url) {
    std::lock_guard lock(mutex_);
    baseServerURL_ = std::move(url);
}
bool OLMServerManager::downloadZippedDatabases() const {
    std::lock_guard lock(mutex_);
    return downloadZippedDatabases_;
}
void OLMServerManager::setDownloadZippedDatabases(bool value) {
    std::lock_guard lock(mutex_);
    downloadZippedDatabases_ = value;
}
bool OLMServerManager::useOnlyMd5toCheckDB() const {
    std::lock_guard lock(mutex_);
    return useOnlyMd5toCheckDB_;
}
void OLMServerManager::setUseOnlyMd5toCheckDB(bool value) {
    std::lock_guard lock(mutex_);
    useOnlyMd5toCheckDB_ = value;
}

// Gives the part of the host before the service domain in capitals. With the domain "example.com",
// a host "dev.example.com" gives "DEV". For the bare domain the group first takes "example", finds
// no domain after it and backs off to nothing, so the label is empty. It is also empty when the
// address does not match.
std::string OLMServerManager::baseServerLabel() const {
    const std::regex pattern("https://(\\w*)\\.*" + kx_olm_server_manager_detail::regexEscaped(serviceDomain()));
    std::smatch match;
    // Needs a name of its own, because the match holds iterators into this string.
    const auto url = baseServerURL();
    if (!std::regex_search(url, match, pattern)) return {};
    auto label = match[1].str();
    // Taken as unsigned char, since toupper is undefined for negative values other than EOF.
    std::transform(label.begin(), label.end(), label.begin(), [](unsigned char c) { return std::toupper(c); });
    return label;
}

// The order of the values is fixed by the login form: login and password, or organization, email
// and device. With hidePasswordValue the names of the fields take the places of all the values,
// not just the password's. Without a login the list is empty.
std::vector<std::string> OLMServerManager::getBase64LoginInfo(bool hidePasswordValue) const {
    const auto info = loginInfo();
    if (!info) return {};
    if (const auto* account = std::get_if<OlmAccount>(&info->form())) {
        if (hidePasswordValue) return {"Login", "Password"};
        auto email = account->email;
        // Spaces go before the cut, so they do not use up any of the 50 characters: "a b" counts
        // as "ab". The roster member's email below is encoded unchanged.
        std::erase(email, ' ');
        email = kx::firstCharacters(email, 50);
        return {carrowin::base64(std::string_view(email)), carrowin::base64(std::string_view(account->password))};
    }
    const auto& member = std::get<RosterMember>(info->form());
    if (hidePasswordValue) return {"OrgID", "Email", "DeviceID"};
    return {carrowin::base64(std::string_view(member.orgId)), carrowin::base64(std::string_view(member.email)),
            carrowin::base64(std::string_view(member.deviceId))};
}

// Reports the first problem found, or nothing when the fields are filled. The case of two empty
// fields is tested before the single ones, as it would otherwise be reported as one missing field.
// Whether the server accepts the login is not tested here.
std::optional<platform::Error> OLMServerManager::checkLoginInfo() const {
    const auto info = loginInfo();
    if (!info) return OLMError::emptyUsernameOrPassword("Credentials not set. Please fill log in info");
    if (const auto* account = std::get_if<OlmAccount>(&info->form())) {
        if (account->email.empty() && account->password.empty()) {
            return OLMError::emptyUsernameOrPassword("Email and password are empty");
        }
        if (account->email.empty()) return OLMError::emptyUsernameOrPassword("Email isn't set");
        if (account->password.empty()) return OLMError::emptyUsernameOrPassword("Password isn't set");
        return std::nullopt;
    }
    const auto& member = std::get<RosterMember>(info->form());
    if (member.email.empty() && member.orgId.empty()) {
        return OLMError::emptyUsernameOrPassword("Email and organization ID are empty");
    }
    if (member.orgId.empty()) return OLMError::emptyUsernameOrPassword("Organization ID isn't set");
    if (member.email.empty()) return OLMError::emptyUsernameOrPassword("Email isn't set");
    if (member.deviceId.empty()) return OLMError::emptyUsernameOrPassword("Device ID can't be obtained");
    return std::nullopt;
}

void OLMServerManager::execute(std::shared_ptr<OLMServerOperation> operation) {
    // The name is taken now, while the operation is whole, for its last line,
    // also when the login check ends it here.
    operation->typeName();
    if (operation->requiresLoginInfo()) {
        if (auto failure = checkLoginInfo()) {
            // Reported through the main queue instead of from inside this call. The captured
            // operation stays alive until then, and no request is created for it.
            platform::DispatchQueue::main()->async([operation, error = std::move(*failure)]() mutable {
                if (operation->failureHandler()) operation->failureHandler()(std::move(error));
            });
            return;
        }
    }
    requestsDispatchQueue_->async([this, operation] {
        // Taken when the block starts, so the logged time leaves out the wait in the queue before
        // it.
        const double started = platform::Clock::current()->now();
        const auto uid = operation->uid();
        const auto method = operation->method();
        kx_olm_server_manager_detail::olmLog("[OLM] +++ create request for " + method + " (" + std::to_string(uid) + ")",
                                             "execute", __LINE__);
        auto request = OLMServerRequest::create(operation);
        // Stored before start(), so the entry exists by the time the end of the request asks for
        // its removal.
        requests_[uid] = request;
        request->start([this, uid, method, started] {
            // Goes back to the queue, whichever thread reports the end, because the table may be
            // changed only there.
            requestsDispatchQueue_->async([this, uid, method, started] {
                kx_olm_server_manager_detail::olmLog(
                    "[OLM] --- remove request for " + method + " (" + std::to_string(uid) +
                        "). time = " + std::to_string(platform::Clock::current()->now() - started),
                    "execute", __LINE__);
                requests_.erase(uid);
            });
        });
    });
}

std::shared_ptr<OLMServerRequest> OLMServerManager::request(int64_t uid) {
    // sync waits for the result, which is why the lambda may capture uid by reference; the async
    // blocks in this class capture by value. An unknown or already removed uid gives null.
    return requestsDispatchQueue_->sync([&]() -> std::shared_ptr<OLMServerRequest> {
        auto found = requests_.find(uid);
        return found == requests_.end() ? nullptr : found->second;
    });
}

// Returns before anything is cancelled. The predicate runs later on the queue, so whatever it
// captures must still be valid then.
void OLMServerManager::cancelRequests(std::function<bool(const OLMServerOperation&)> matching) {
    requestsDispatchQueue_->async([this, matching = std::move(matching)] {
        for (const auto& [uid, request] : requests_) {
            // Cancelling does not erase the entry here. The removal is a separate block that
            // execute() queues when the request ends, so this loop's iterators stay valid.
            if (matching(*request->operation())) request->cancel();
        }
    });
}

// Counts a request from its creation on the queue until its removal block has run, which is
// slightly after it ended.
size_t OLMServerManager::runningRequestCount() {
    return requestsDispatchQueue_->sync([&] { return requests_.size(); });
}

} // namespace kx
