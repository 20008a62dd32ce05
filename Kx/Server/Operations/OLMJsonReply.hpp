#pragma once

#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/ServerValue.hpp"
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
ServerText olmStringReply(const std::optional<ServerValue>& response, ClientText badKindMessage);

// The JSON decoder's failure as the operation's error, with its own text.
platform::Error olmJsonDecodingError(const std::exception& failure);

// A reply's JSON text read into the client's types: their texts are
// ServerText (see the serializer below), so the decoded reply holds the
// server's text only in that type.
template <class T, class Read>
T decodeOLMJson(const ServerText& text, Read read) {
    try {
        return read(platform::parseJson(text.wholeUnmasked()));
    } catch (const nlohmann::json::exception& failure) {
        throw olmJsonDecodingError(failure);
    }
}

template <class T>
T decodeOLMJson(const ServerText& text) {
    return decodeOLMJson<T>(text, [](const nlohmann::json& json) { return json.get<T>(); });
}

} // namespace kx

// A JSON string read as ServerText; written back whole, as it came.
template <>
struct nlohmann::adl_serializer<kx::ServerText> {
    static void from_json(const nlohmann::json& json, kx::ServerText& text) {
        text = kx::ServerText(json.get<std::string>());
    }
    static void to_json(nlohmann::json& json, const kx::ServerText& text) { json = text.wholeUnmasked(); }
};
