#pragma once

#include "Platform/Core/Error.hpp"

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

    static platform::Error emptyUsernameOrPassword(std::string message);
    static platform::Error expiredAccount(std::string message);
    static platform::Error blockedIP(std::string message);
    static platform::Error fault(int64_t code, std::string message);
    static platform::Error otherError(std::optional<std::string> message);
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
    static platform::Error make(Code code, std::string text, platform::Value::Dictionary userInfo = {});
};

} // namespace kx
