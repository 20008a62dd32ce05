#include "Platform/Core/Error.hpp"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace platform {

Error::Error(std::string domain, int64_t code, std::string message, Value::Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)), userInfo_(std::move(userInfo)) {
    if (message_.empty()) {
        genericDescription_ =
            "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
    }
}

Error Error::posix(int errorNumber) {
    char buffer[256];
    // GNU strerror_r: the text may or may not land in the buffer, the returned
    // pointer is the one to use; unlike strerror it is safe on any thread.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return Error(std::string(posixDomain), errorNumber, text);
}

Error Error::fromErrno() {
    return posix(errno);
}

std::string Error::description() const {
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
}

void PrintTo(const Error& error, std::ostream* os) {
    *os << error.description();
}

} // namespace platform
