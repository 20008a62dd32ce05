#pragma once

#include "Platform/Core/Value.hpp"

#include <map>
#include <optional>
#include <string>

namespace kx {

enum class OLMProfileType : int { mobileGrid = 1, mobileOrder = 2, fernview = 3 };

// One profile the service keeps: four texts.
struct OLMProfileInfo {
    std::string name;
    std::string appVersion;
    std::string version;
    std::string platform;

    friend bool operator==(const OLMProfileInfo&, const OLMProfileInfo&) = default;

    // Absent unless all four members are present and strings.
    static std::optional<OLMProfileInfo> fromDictionary(const platform::Value::Dictionary& dictionary);
    std::map<std::string, std::string> dictionary() const;

    static std::optional<OLMProfileType> type(int64_t rawValue);
};

} // namespace kx
