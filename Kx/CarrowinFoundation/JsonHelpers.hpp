#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Date.hpp"
#include "Platform/Core/Json.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

// Small settings (trigger commands, credential profiles, sound choices) are
// kept as JSON texts; these read and write them. Decoding and encoding never
// throw or log: failures come back as absent.
namespace carrowin {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of the
// text's UTF-8 bytes; empty for an absent or empty text.
std::string base64(const std::optional<std::string>& text);
std::string base64(std::string_view bytes);
// Absent when the text is not standard Base64.
std::optional<platform::Data> base64Decoded(std::string_view text);
// The same, passing over spaces, tabs and line breaks anywhere in the text,
// as in Base64 wrapped in lines the way mail and many XML-RPC servers write
// it; absent when what is left is not standard Base64.
std::optional<platform::Data> base64DecodedSkippingBlanks(std::string_view text);

// Reads a T from JSON text through nlohmann's from_json; absent when the
// text is no JSON or its shape does not fit T.
template <class T>
std::optional<T> decode(std::string_view json) {
    try {
        const auto parsed = platform::parseJson(json);
        return parsed.template get<T>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Writes a T as compact JSON text; absent for an absent value or one that
// cannot be written (a text that is not UTF-8, among others).
template <class T>
std::optional<std::string> encodeToJson(const std::optional<T>& value) {
    if (!value) {
        return std::nullopt;
    }
    try {
        const nlohmann::json json = *value;
        return json.dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
template <class T>
std::optional<std::string> encodeToJson(const T& value) {
    return encodeToJson(std::optional<T>(value));
}

// The marketing name of an Apple device from its model identifier
// ("iPhone10,3" gives "iPhone X Global"); the identifier itself, unchanged,
// when it is unknown. Exact, case-sensitive match.
std::string findDeviceName(std::string_view modelNumber);

} // namespace carrowin

// One JSON form each for buffers and dates, so that what is written reads
// back: buffers as Base64 text, dates as seconds since 2001-01-01 UTC (the
// reference date of the platform's JSON coder).
namespace platform {
void to_json(nlohmann::json& json, const Data& data);
void from_json(const nlohmann::json& json, Data& data);
void to_json(nlohmann::json& json, const Date& date);
void from_json(const nlohmann::json& json, Date& date);
} // namespace platform
