#pragma once

#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Platform/Core/Json.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kx {

// The text of a reply that must be a string; otherError(badKindMessage)
// for no value or any other kind.
std::string olmStringReply(const std::optional<platform::Value>& response, std::string_view badKindMessage);

// The JSON decoder's failure as the operation's error, with its own text.
platform::Error olmJsonDecodingError(const std::exception& failure);

template <class T, class Read>
T decodeOLMJson(std::string_view text, Read read) {
    try {
        return read(platform::parseJson(text));
    } catch (const nlohmann::json::exception& failure) {
        throw olmJsonDecodingError(failure);
    }
}

template <class T>
T decodeOLMJson(std::string_view text) {
    return decodeOLMJson<T>(text, [](const nlohmann::json& json) { return json.get<T>(); });
}

} // namespace kx
