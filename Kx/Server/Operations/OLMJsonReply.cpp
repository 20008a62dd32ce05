#include "Kx/Server/Operations/OLMJsonReply.hpp"

#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/ServerText.hpp"

namespace kx {

std::string olmStringReply(const std::optional<platform::Value>& response, std::string_view badKindMessage) {
    if (!response || response->type() != platform::Value::Type::string) {
        throw OLMError::otherError(std::string(badKindMessage));
    }
    return *response->asString();
}

platform::Error olmJsonDecodingError(const std::exception& failure) {
    // The platform decoder's domain and "data corrupted" code; the reader's
    // message quotes the reply, and goes on as log lines show it.
    return platform::Error("NSCocoaErrorDomain", 4864, loggedText(failure.what()));
}

} // namespace kx
