#pragma once

#include "Platform/Core/Value.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// A driver's own option as its setter takes it: present and a number, else
// absent, so that a missing or ill-typed entry leaves the field unchanged.
struct OptionValue {
    static std::optional<bool> boolean(const platform::Value::Dictionary& options, std::string_view key) {
        const auto it = options.find(key);
        return it != options.end() && it->second.isNumber() ? it->second.asBool() : std::nullopt;
    }
    static std::optional<int64_t> integer(const platform::Value::Dictionary& options, std::string_view key) {
        const auto it = options.find(key);
        return it != options.end() && it->second.isNumber() ? it->second.asInt() : std::nullopt;
    }
};

}  // namespace tovo
