/*
 * Builds the client's errors and recognises them again. The factories pass a code and a text to
 * make(), which adds the user-info entries for log lines and windows and wraps it all in a
 * platform::Error. Texts that come from the server arrive already rendered in a logged and a shown
 * form, while the client's own texts go in as they are. In the other direction, code() and is()
 * turn a platform::Error back into a case of the enum.
 */
#include "Kx/Server/OLMError.hpp"

#include "Kx/Server/ServerText.hpp"

#include <map>

namespace kx {

platform::Error OLMError::make(Code code, std::string text, platform::Value::Dictionary userInfo,
                               std::optional<std::string> logged, std::optional<std::string> shown) {
    // Must come before the text is moved into the error below, as both this default and the
    // comparison with the text read it.
    if (!logged) logged = loggedText(text);
    // insert_or_assign replaces an entry that the caller's user info already holds under this key.
    if (shown) userInfo.insert_or_assign(std::string(shownTextKey), std::move(*shown));
    // Kept only where it is not the text itself: a text past the cut that
    // is not kept would be cut again, and its whole length lost.
    if (*logged != text || text.size() > loggedReplyLength) {
        userInfo.insert_or_assign(std::string(loggedTextKey), std::move(*logged));
    }
    return platform::Error(std::string(domain), static_cast<int64_t>(code), std::move(text), std::move(userInfo));
}

platform::Error OLMError::emptyUsernameOrPassword(ClientText message) {
    return make(Code::emptyUsernameOrPassword, std::string(message.view()));
}
platform::Error OLMError::fromServer(Code code, const ServerText& message) {
    auto text = message.logged();
    // The text is a log rendering already. Handing a copy to make() as the logged form keeps it
    // from being put through loggedText() a second time.
    auto logged = text;
    return make(code, std::move(text), {}, std::move(logged), message.shown());
}
platform::Error OLMError::expiredAccount(const ServerText& message) { return fromServer(Code::expiredAccount, message); }
platform::Error OLMError::blockedIP(const ServerText& message) { return fromServer(Code::blockedIP, message); }
platform::Error OLMError::otherError(const ServerText& message) { return fromServer(Code::otherError, message); }
// Combines the server's text and number: code 7 with a message rendered as "No access" gives
// "Request fault: No access (7)". The error's own code remains Code::fault; the server's number is
// found under "code" in the user info, and its message, without prefix and number, under
// "message".
platform::Error OLMError::fault(int64_t code, const ServerText& message) {
    const auto number = " (" + std::to_string(code) + ")";
    auto logged = message.logged();
    auto text = "Request fault: " + logged + number;
    platform::Value::Dictionary userInfo;
    userInfo.emplace("code", code);
    userInfo.emplace("message", std::move(logged));
    // Copied in a statement of its own, because the order in which the arguments of the call below
    // are evaluated is unspecified and one of them moves the text.
    auto loggedText = text;
    return make(Code::fault, std::move(text), std::move(userInfo), std::move(loggedText),
                "Request fault: " + message.shown() + number);
}
platform::Error OLMError::otherError(ClientText message) { return make(Code::otherError, std::string(message.view())); }
platform::Error OLMError::otherError() { return otherError("Unknown error"); }
// Shares Code::otherError with other failures, so callers cannot tell it apart by code. A limit of
// 1000 gives "The server's reply is longer than 1000 bytes."
platform::Error OLMError::replyTooLong(size_t maximumSize) {
    return make(Code::otherError, "The server's reply is longer than " + std::to_string(maximumSize) + " bytes.");
}
platform::Error OLMError::serverMessage(const ServerValue& text) {
    auto message = text.textLogged();
    auto logged = message;
    return make(Code::otherError, std::move(message), {}, std::move(logged), text.textShown());
}
platform::Error OLMError::badServerResponse(const std::optional<ServerValue>& response) {
    auto text = "Bad server response: " + replyText(response);
    auto logged = text;
    // An absent response is shown as "nil", so the window's text still says what came back.
    auto shown = "Bad server response: " + (response ? response->shown() : std::string("nil"));
    return make(Code::otherError, std::move(text), {}, std::move(logged), std::move(shown));
}
// Status 503 gives the message "service unavailable". The number itself is not in the message, so
// it is kept in the user info under "httpStatusCode".
platform::Error OLMError::failureServerResponse(int64_t httpStatusCode) {
    return make(Code::failureServerResponse, localizedString(httpStatusCode), {{"httpStatusCode", httpStatusCode}});
}
platform::Error OLMError::invalidUsernameOrPassword() {
    return make(Code::invalidUsernameOrPassword, "Invalid username or password");
}
platform::Error OLMError::accountHasNoPermission() {
    return make(Code::accountHasNoPermission, "Account does not have permission to get file list.");
}
platform::Error OLMError::serverResponseIsEmpty() { return make(Code::serverResponseIsEmpty, "Server response is empty"); }
platform::Error OLMError::requestCancelled() { return make(Code::requestCancelled, "Server request is cancelled"); }
platform::Error OLMError::noFilesToDownload() { return make(Code::noFilesToDownload, "No assigned files to download"); }
platform::Error OLMError::noProfileToDownload() {
    return make(Code::noProfileToDownload, "No assigned profile to download");
}
platform::Error OLMError::failToGetAttributes() { return make(Code::failToGetAttributes, "Failed to get local attributes"); }
platform::Error OLMError::requestTimedOut() {
    return make(Code::requestTimedOut, "The request timed out. Please check the network connection.");
}

std::optional<OLMError::Code> OLMError::code(const platform::Error& error) {
    // The range check comes before the cast, so that a number without a case, such as 0 or 15,
    // reads as absent. It relies on the cases running without gaps from 1 to requestTimedOut, now
    // 14: a case added after that one would not be recognised until this bound is changed.
    if (error.domain() != domain || error.code() < 1 || error.code() > static_cast<int64_t>(Code::requestTimedOut)) {
        return std::nullopt;
    }
    return static_cast<Code>(error.code());
}

// An error of another domain has an absent code, which equals no case, so the answer is false.
bool OLMError::is(const platform::Error& error, Code code) { return OLMError::code(error) == code; }

std::string OLMError::localizedString(int64_t httpStatusCode) {
    static const std::map<int64_t, std::string> texts = {
        {300, "multiple choices"}, {301, "moved permanently"}, {302, "found"}, {303, "see other"},
        {304, "not modified"}, {307, "temporary redirect"}, {308, "permanent redirect"},
        {400, "bad request"}, {401, "unauthorized"}, {402, "payment required"}, {403, "forbidden"},
        {404, "not found"}, {405, "method not allowed"}, {406, "unacceptable"}, {408, "request timed out"},
        {409, "conflict"}, {410, "no longer exists"}, {411, "length required"}, {413, "request too large"},
        {414, "requested URL too long"}, {415, "unsupported media type"}, {429, "too many requests"},
        {500, "internal server error"}, {501, "unimplemented"}, {502, "bad gateway"},
        {503, "service unavailable"}, {504, "gateway timed out"}, {505, "unsupported version"},
    };
    // Exact entries win over the ranges below: 404 gives "not found", while 418 has no entry and
    // falls to "client error". Numbers outside 100 to 599, such as 0, end as "server error".
    if (auto found = texts.find(httpStatusCode); found != texts.end()) return found->second;
    if (httpStatusCode >= 100 && httpStatusCode < 200) return "informational";
    if (httpStatusCode >= 200 && httpStatusCode < 300) return "success";
    if (httpStatusCode >= 300 && httpStatusCode < 400) return "redirected";
    if (httpStatusCode >= 400 && httpStatusCode < 500) return "client error";
    if (httpStatusCode >= 500 && httpStatusCode < 600) return "server error";
    return "server error";
}

} // namespace kx
