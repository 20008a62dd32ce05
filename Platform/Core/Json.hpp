#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace platform {

// Reads JSON text as nlohmann::json::parse does, and refuses text whose
// arrays and objects nest deeper than the limit of Platform/Core/Nesting.hpp
// as it refuses text that is no JSON: with a parse_error, or, when
// `allowExceptions` is false, with a discarded value. Everything that reads
// JSON from outside goes through here, so that nothing that walks the result
// recursively (Value::fromJson, dump()) meets a depth it cannot take.
nlohmann::json parseJson(std::string_view text, bool allowExceptions = true);

// The parse_error that refuses arrays and objects nested past the limit,
// for the readers that meet a value already read (Value::fromJson).
nlohmann::json::parse_error nestedTooDeeply();

} // namespace platform
