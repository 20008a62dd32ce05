#include "Kx/Server/Operations/JsonReaderError.hpp"

#include "Kx/Server/SecretMask.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kx {

platform::Error jsonReaderError(const std::exception& error) {
    int64_t code = 0;
    if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error)) code = json->id;
    return platform::Error("JSONDecodingError", code, error.what());
}

platform::Error jsonReaderError(const std::exception& error, std::string_view text) {
    auto readerError = jsonReaderError(error);
    const auto* parseError = dynamic_cast<const nlohmann::json::parse_error*>(&error);
    if (parseError == nullptr) return readerError;
    // What was read up to where the reader stopped: a secret's value cut
    // off there is masked up to that end.
    const auto read = text.substr(0, std::min<size_t>(parseError->byte, text.size()));
    const auto masked = SecretMask::masked(read);
    const std::string maskedValueEnd = "\"" + std::string(SecretMask::mask) + "\"";
    if (!masked.ends_with(maskedValueEnd)) return readerError;
    std::string message = error.what();
    const std::string_view lastRead = "; last read: '";
    if (const auto at = message.find(lastRead); at != std::string::npos) {
        message.replace(at, std::string::npos, std::string(lastRead) + std::string(SecretMask::mask) + "'");
    }
    return platform::Error(readerError.domain(), readerError.code(), message);
}

} // namespace kx
