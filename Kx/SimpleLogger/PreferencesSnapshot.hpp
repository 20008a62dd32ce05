#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Value.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace kx {

// The preferences entry of a log archive: the settings as sorted, pretty
// JSON ("preferences.json"), or as "key = value" lines ("preferences.txt")
// when they hold values JSON cannot carry. Keys that look like they hold a
// secret never reach it, at any depth.
class PreferencesSnapshot {
public:
    static std::pair<std::string, platform::Data> make(const platform::Value& preferences);
    static bool isSecretKey(std::string_view key);
    // The settings with every secret-looking key removed.
    static platform::Value::Dictionary withoutSecrets(const platform::Value::Dictionary& preferences);
};

}  // namespace kx
