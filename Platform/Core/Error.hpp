#pragma once

#include "Platform/Core/Value.hpp"

#include <cstdint>
#include <exception>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace platform {

// The platform's error object: a domain, a code, the localized description
// and further user information. Operations that raise throw it (or a
// subclass); completions receive it inside a Result.
class Error : public std::exception {
public:
    static constexpr std::string_view posixDomain = "NSPOSIXErrorDomain";

    Error() : Error(std::string(), 0) {}
    Error(std::string domain, int64_t code, std::string message = {}, Value::Dictionary userInfo = {});

    // The error of a failed system call: POSIX domain, the error number as
    // code and strerror's text as message.
    static Error posix(int errorNumber);
    // posix() of the current errno.
    static Error fromErrno();

    const std::string& domain() const noexcept { return domain_; }
    int64_t code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    const Value::Dictionary& userInfo() const noexcept { return userInfo_; }

    // The message, or a generic text naming domain and code when there is none.
    const std::string& localizedDescription() const noexcept {
        return message_.empty() ? genericDescription_ : message_;
    }
    const char* what() const noexcept override { return localizedDescription().c_str(); }
    // The form in which the platform prints an error object:
    // Error Domain=<domain> Code=<code> "<localized description>"
    std::string description() const;

    friend bool operator==(const Error& lhs, const Error& rhs) {
        return lhs.domain_ == rhs.domain_ && lhs.code_ == rhs.code_ && lhs.message_ == rhs.message_ &&
               lhs.userInfo_ == rhs.userInfo_;
    }

private:
    std::string domain_;
    int64_t code_ = 0;
    std::string message_;
    Value::Dictionary userInfo_;
    // Set only when there is no message: a message can be as long as a
    // server's reply, and is held once.
    std::string genericDescription_;
};

template <class T>
using Result = std::expected<T, Error>;

void PrintTo(const Error& error, std::ostream* os);

} // namespace platform
