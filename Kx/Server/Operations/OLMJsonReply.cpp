#include "Kx/Server/Operations/OLMJsonReply.hpp"

#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/Operations/JsonReaderError.hpp"
#include "Kx/Server/ServerText.hpp"

namespace kx {

ServerText olmStringReply(const std::optional<ServerValue>& response, ClientText badKindMessage) {
    if (!response || !response->isText()) throw OLMError::otherError(badKindMessage);
    return *response->text();
}

platform::Error olmJsonDecodingError(const std::exception& failure) {
    // The platform decoder's domain and "data corrupted" code; the reader's
    // message without the reply's text it quotes.
    return platform::Error("NSCocoaErrorDomain", 4864, loggedText(jsonReaderMessage(failure)));
}

} // namespace kx
