#pragma once

#include "Platform/Core/Data.hpp"

#include <optional>
#include <string_view>

namespace tovo {

// Reads the base64 text that platform::Value writes for bytes in JSON;
// absent for anything that is not base64.
std::optional<platform::Data> base64Decode(std::string_view text);

}  // namespace tovo
