#pragma once

#include "Platform/Core/Error.hpp"

#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/ServerValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// The cloud client's errors. They travel as platform::Error values of the
// domain "OLMError", so that they reach failure handlers beside the
// transport's own errors; the payloads sit in the user info.
class OLMError {
public:
    static constexpr std::string_view domain = "OLMError";
    // The user-info entry with the text that log lines show of an error
    // whose message came from the server, when that is not the message
    // itself (loggedErrorText() of ServerText.hpp reads it).
    static constexpr std::string_view loggedTextKey = "loggedText";
    // The user-info entry with the text that a window shows of an error
    // whose message came from the server (shownErrorText() reads it): the
    // message is cut for a log line, longer than a window shows, and no
    // longer tells the whole length.
    static constexpr std::string_view shownTextKey = "shownText";
    enum class Code : int64_t {
        emptyUsernameOrPassword = 1,
        expiredAccount,
        blockedIP,
        fault,
        otherError,
        failureServerResponse,
        invalidUsernameOrPassword,
        accountHasNoPermission,
        serverResponseIsEmpty,
        requestCancelled,
        noFilesToDownload,
        noProfileToDownload,
        failToGetAttributes,
        requestTimedOut,
    };

    static platform::Error emptyUsernameOrPassword(ClientText message);
    // The errors built from a server's text hold its renderings only: the
    // message (and "message" of a fault's user info) as log lines show it,
    // the short form as windows show it. No path can print it whole.
    static platform::Error expiredAccount(const ServerText& message);
    static platform::Error blockedIP(const ServerText& message);
    static platform::Error fault(int64_t code, const ServerText& message);
    static platform::Error otherError(const ServerText& message);
    // For the client's own texts; "Unknown error" without one.
    static platform::Error otherError(ClientText message);
    static platform::Error otherError();
    // otherError for a reply longer than the client takes.
    static platform::Error replyTooLong(size_t maximumSize);
    // otherError with the server's text as log lines show it (the text is
    // not copied whole), where the text is a reply value the caller keeps.
    static platform::Error serverMessage(const ServerValue& text);
    // otherError with "Bad server response: " and the value as log lines
    // show it.
    static platform::Error badServerResponse(const std::optional<ServerValue>& response);
    static platform::Error failureServerResponse(int64_t httpStatusCode);
    static platform::Error invalidUsernameOrPassword();
    static platform::Error accountHasNoPermission();
    static platform::Error serverResponseIsEmpty();
    static platform::Error requestCancelled();
    static platform::Error noFilesToDownload();
    static platform::Error noProfileToDownload();
    static platform::Error failToGetAttributes();
    static platform::Error requestTimedOut();

    // The case of an error of this domain; absent for other errors.
    static std::optional<Code> code(const platform::Error& error);
    static bool is(const platform::Error& error, Code code);

    // The platform's text for an HTTP status ("internal server error").
    static std::string localizedString(int64_t httpStatusCode);

private:
    // `logged` is the text as log lines show it; loggedText() of the text
    // when absent. `shown` is the text as windows show it, when the text
    // came from the server.
    static platform::Error make(Code code, std::string text, platform::Value::Dictionary userInfo = {},
                                std::optional<std::string> logged = std::nullopt,
                                std::optional<std::string> shown = std::nullopt);
    static platform::Error fromServer(Code code, const ServerText& message);
};

} // namespace kx
