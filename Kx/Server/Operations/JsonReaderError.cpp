#include "Kx/Server/Operations/JsonReaderError.hpp"

#include <nlohmann/json.hpp>

namespace kx {

platform::Error jsonReaderError(const std::exception& error) {
    int64_t code = 0;
    if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error)) code = json->id;
    return platform::Error("JSONDecodingError", code, error.what());
}

} // namespace kx
