/*
 * Uploads a zipped log with the archive as the raw body and the call's arguments in header fields.
 * uploadLog builds the operation, points it at the live server, attaches handlers that report to
 * the caller's callback, and hands it to the default manager. The operation supplies the body and
 * the headers when asked, and the file name made for the first set of headers is kept for later
 * ones.
 */
#include "Kx/Server/UploadLogOperation.hpp"

#include "Kx/CarrowinFoundation/AppInfo.hpp"
#include "Kx/CarrowinFoundation/DateHelpers.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeZone.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

namespace kx {

std::shared_ptr<UploadLogOperation> UploadLogOperation::create(std::string username, std::string password,
                                                               platform::Data zippedContent) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<UploadLogOperation>(
        new UploadLogOperation(std::move(username), std::move(password), std::move(zippedContent)));
}

UploadLogOperation::UploadLogOperation(std::string username, std::string password, platform::Data zippedContent)
    : OLMServerOperation("quillbox.uploadLog", AcceptType::xml),
      username_(std::move(username)),
      logPass_(std::move(password)),
      zippedContent_(std::move(zippedContent)) {}

// The flag changes nothing here: the password argument travels in the header fields, and the body
// is the archive as it stands.
std::optional<platform::Data> UploadLogOperation::body(bool) { return zippedContent_; }

std::string UploadLogOperation::description() {
    return "<" + typeName() + ": " + std::to_string(zippedContent_.size()) + " bytes>";
}

std::optional<HeaderFields> UploadLogOperation::getAdditionalHeaderFields(bool hidePasswordValue) {
    using carrowin::base64;
    // Made once, so headers asked for again, masked or not, carry the same name although the clock
    // has moved on.
    if (logName_.empty()) {
        const auto now = platform::Date(platform::Clock::current()->wallNow());
        logName_ = carrowin::AppInfo::deviceName() + "_" +
                   carrowin::dateString(now, "yyMMdd_HHmmss", carrowin::TimeZone::current()) + "." +
                   carrowin::AppInfo::name() + ".macOS.log.zip";
        if (!logName_.ends_with(".zip")) logName_ += ".zip";
    }
    // Base64 keeps names with non-ASCII characters within plain header text. The masked password
    // is the bare word, not encoded, and the other fields do not depend on the flag.
    return HeaderFields{
        {"Qbx-Methodname", "quillbox.uploadLog"},
        {"Qbx-Login", base64(std::string_view("Log"))},
        {"Qbx-Password", hidePasswordValue ? std::string("Password") : base64(std::string_view(logPass_))},
        {"Qbx-Filename", base64(std::string_view(logName_))},
        {"Qbx-Filesize", std::to_string(zippedContent_.size())},
        {"Qbx-MD5", "0"},
        {"Qbx-Device", base64(std::string_view("macOS"))},
        {"Qbx-Username", base64(std::string_view(username_))},
        {"Qbx-Application-Name",
         base64(std::string_view(carrowin::AppInfo::name() + " v" + carrowin::AppInfo::appVersion(true)))},
    };
}

void OLMServerManager::uploadLog(const std::string& username, const std::string& password, const platform::Data& data,
                                 std::function<void(std::expected<void, platform::Error>)> complete) {
    auto operation = UploadLogOperation::create(username, password, data);
    // The upload is given the live URL directly, so that calls composed
    // meanwhile keep the server their caller chose.
    operation->setTargetURL(liveURL());
    // Both handlers need the callback, so it is moved into one shared object that they hold
    // together.
    auto shared = std::make_shared<std::function<void(std::expected<void, platform::Error>)>>(std::move(complete));
    operation->setSuccessHandler([shared] {
        // An empty callback is allowed; calling an empty std::function would throw.
        if (*shared) (*shared)({});
    });
    operation->setFailureHandler([shared](platform::Error error) {
        if (*shared) (*shared)(std::unexpected(std::move(error)));
    });
    defaultManager().execute(operation);
}

} // namespace kx
