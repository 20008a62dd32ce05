/*
 * Registers the device and the app token, asks how many uses a badge has, and requests and
 * verifies a PIN. Calls that report only success or an error go through runVoid, which installs
 * the handlers and then starts the operation. The badge call returns a number, so it has its own
 * install. The registrations and the badge call inherit the usual parameter order, while the PIN
 * calls build their lists themselves because they change the login part.
 */
#include "Kx/CarrowinFoundation/AppInfo.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/OLMAccountSettings.hpp"
#include "Kx/Server/Operations/OLMSimpleOperation.hpp"
#include "Kx/Server/ServerText.hpp"

namespace kx {

namespace registration_operations_detail {
namespace {

using carrowin::base64;

class RegisterDeviceOperation : public OLMSimpleOperation {
public:
    explicit RegisterDeviceOperation(std::string deviceId)
        : OLMSimpleOperation("quillbox.registerDeviceId", "1.2"), deviceId_(std::move(deviceId)) {}

protected:
    std::vector<KxXMLRPCValue> ownParams(bool) const override {
        // The service knows the platform word "iOS" only.
        return {base64(std::string_view(deviceId_)), base64(std::string_view("iOS")),
                base64(std::string_view(carrowin::AppInfo::name() + " " + carrowin::AppInfo::appVersion(true)))};
    }

private:
    std::string deviceId_;
};

// Only a present login in the OlmAccount form gives "3.0"; another form, or no login at all, gives
// "3.1".
std::string tokenVersion() {
    const auto info = OLMServerManager::defaultManager().loginInfo();
    return info && std::holds_alternative<OLMServerManager::OlmAccount>(info->form()) ? "3.0" : "3.1";
}

class RegisterAppTokenOperation : public OLMSimpleOperation {
public:
    // Uses the same service method as the device registration, told apart by the version. That
    // version is fixed here, while the login fields are read when the parameters are built, so
    // create the operation only once the intended login is in place.
    explicit RegisterAppTokenOperation(std::string appToken)
        : OLMSimpleOperation("quillbox.registerDeviceId", tokenVersion()), appToken_(std::move(appToken)) {
        // Replaces the 30 set by the base constructor, which has already run.
        setTimeout(15);
    }

protected:
    std::vector<KxXMLRPCValue> ownParams(bool) const override { return {base64(std::string_view(appToken_))}; }

private:
    std::string appToken_;
};

class GetUserTokensOperation : public OLMSimpleOperation {
public:
    explicit GetUserTokensOperation(std::string badgeId)
        : OLMSimpleOperation("olm.getUserTokens", "1.0"), badgeId_(std::move(badgeId)) {}

    void install(std::function<void(std::expected<int64_t, platform::Error>)> complete) {
        // Runs after parseServerResponse has stored the number; the plain this is enough because
        // the operation is alive while its handlers run.
        completeWithResult<int64_t>(std::move(complete), [this] { return validUses_; });
    }
    void parseServerResponse(const std::optional<ServerValue>& response) override {
        if (!response || !response->isText()) throw OLMError::badServerResponse(response);
        // A text that is not a decimal number counts as one use and is no error: "12" gives 12,
        // "none" gives 1. A reply that is not a text has already failed above.
        validUses_ = OLMAccountSettings::parseDecimal(response->text()->wholeUnmasked()).value_or(1);
    }

protected:
    std::vector<KxXMLRPCValue> ownParams(bool) const override { return {base64(std::string_view(badgeId_))}; }

private:
    int64_t validUses_ = 1;
    std::string badgeId_;
};

class RequestPINOperation : public OLMServerOperation {
public:
    RequestPINOperation() : OLMServerOperation("olm.sendPIN", AcceptType::xml) { setTimeout(30); }

    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override {
        auto fields = OLMServerManager::defaultManager().getBase64LoginInfo(hidePasswordValue);
        std::vector<KxXMLRPCValue> params{"1.0"};
        // Sends all login fields but the last. Writing index + 1 < size avoids size - 1, which
        // would wrap to a huge value for an empty list; three fields send indexes 0 and 1.
        for (size_t index = 0; index + 1 < fields.size(); ++index) params.emplace_back(fields[index]);
        return params;
    }
};

class VerifyPINOperation : public OLMServerOperation {
public:
    explicit VerifyPINOperation(std::string pin)
        : OLMServerOperation("olm.verifyPIN", AcceptType::xml), pin_(std::move(pin)) {
        setTimeout(30);
    }

    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override {
        const auto fields = OLMServerManager::defaultManager().getBase64LoginInfo(hidePasswordValue);
        // The PIN goes between the second and third login fields. With any other number of fields
        // that place does not exist, so the list stays empty, without even the version.
        if (fields.size() != 3) return {};
        // The logged text shows a placeholder word, as for the login fields.
        return {"1.0", fields[0], fields[1], hidePasswordValue ? std::string("PIN") : base64(std::string_view(pin_)),
                fields[2]};
    }

private:
    std::string pin_;
};

// Takes the base type so that it also serves the PIN operations, which lack completeWith. The
// handlers hold only the completion, never the operation, so they do not keep it alive.
void runVoid(std::shared_ptr<OLMServerOperation> operation, OLMServerManager::VoidCompletion complete) {
    auto shared = std::make_shared<OLMServerManager::VoidCompletion>(std::move(complete));
    operation->setFailureHandler([shared](platform::Error error) { (*shared)(std::unexpected(std::move(error))); });
    // Both handlers must be in place before execute, which may start the work.
    operation->setSuccessHandler([shared] { (*shared)({}); });
    OLMServerManager::defaultManager().execute(std::move(operation));
}

} // namespace
} // namespace registration_operations_detail

void OLMServerManager::registerDevice(const std::string& deviceId, VoidCompletion complete) {
    registration_operations_detail::runVoid(
        std::make_shared<registration_operations_detail::RegisterDeviceOperation>(deviceId), std::move(complete));
}

void OLMServerManager::registerApplicationToken(const std::string& token, VoidCompletion complete) {
    registration_operations_detail::runVoid(
        std::make_shared<registration_operations_detail::RegisterAppTokenOperation>(token), std::move(complete));
}

// The token is taken by value so that the coroutine frame owns it; the lambda's reference to it
// then stays valid across the suspension.
platform::Task<void> OLMServerManager::registerApplicationToken(std::string token) {
    // The frame keeps no operation: its handler may end the frame.
    auto result = co_await platform::CallbackAwaiter<std::expected<void, platform::Error>>(
        [&token](VoidCompletion done) { registerApplicationToken(token, std::move(done)); });
    // The error arrives as a value and is thrown only after resumption, so it reaches the awaiting
    // caller and not the code that ran the handler.
    if (!result) throw std::move(result).error();
}

void OLMServerManager::checkValidUses(const std::string& badgeId,
                                      std::function<void(std::expected<int64_t, platform::Error>)> complete) {
    // The completion needs the parsed number, which runVoid cannot carry.
    auto operation = std::make_shared<registration_operations_detail::GetUserTokensOperation>(badgeId);
    operation->install(std::move(complete));
    defaultManager().execute(operation);
}

void OLMServerManager::requestPIN(const std::string&, const std::string&, VoidCompletion complete) {
    // The service takes the organisation and e-mail of the stored login.
    registration_operations_detail::runVoid(std::make_shared<registration_operations_detail::RequestPINOperation>(),
                                            std::move(complete));
}

void OLMServerManager::verifyPIN(const std::string& pin, VoidCompletion complete) {
    registration_operations_detail::runVoid(std::make_shared<registration_operations_detail::VerifyPINOperation>(pin),
                                            std::move(complete));
}

} // namespace kx
