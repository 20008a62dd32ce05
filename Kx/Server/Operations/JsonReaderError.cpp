#include "Kx/Server/Operations/JsonReaderError.hpp"

#include "Kx/Server/SecretMask.hpp"
#include "Kx/Server/ServerText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kx {

namespace {

int64_t codeOf(const std::exception& error) {
    if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error)) return json->id;
    return 0;
}

} // namespace

// The reader quotes the token it stopped in, which can be as long as the
// reply: the message goes on as log lines show it.
platform::Error jsonReaderError(const std::exception& error) {
    return platform::Error("JSONDecodingError", codeOf(error), loggedText(error.what()));
}

platform::Error jsonReaderError(const std::exception& error, std::string_view text) {
    const platform::Error readerError("JSONDecodingError", codeOf(error), error.what());
    const auto* parseError = dynamic_cast<const nlohmann::json::parse_error*>(&error);
    const auto rendered = [&readerError](std::string message) {
        return platform::Error(readerError.domain(), readerError.code(), loggedText(message));
    };
    if (parseError == nullptr) return rendered(readerError.message());
    // What was read up to where the reader stopped: a secret's value cut
    // off there is masked up to that end.
    const auto read = text.substr(0, std::min<size_t>(parseError->byte, text.size()));
    const auto masked = SecretMask::masked(read);
    const std::string maskedValueEnd = "\"" + std::string(SecretMask::mask) + "\"";
    if (!masked.ends_with(maskedValueEnd)) return rendered(readerError.message());
    std::string message = error.what();
    const std::string_view lastRead = "; last read: '";
    if (const auto at = message.find(lastRead); at != std::string::npos) {
        message.replace(at, std::string::npos, std::string(lastRead) + std::string(SecretMask::mask) + "'");
    }
    return rendered(std::move(message));
}

} // namespace kx
