#pragma once

#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/ServerValue.hpp"

#include <map>
#include <optional>
#include <string>

namespace kx {

enum class OLMProfileType : int { mobileGrid = 1, mobileOrder = 2, fernview = 3 };

// One profile the service keeps: four of its texts.
struct OLMProfileInfo {
    ServerText name;
    ServerText appVersion;
    ServerText version;
    ServerText platform;

    friend bool operator==(const OLMProfileInfo&, const OLMProfileInfo&) = default;

    // Absent unless the value is a dictionary whose four members are
    // present and strings.
    static std::optional<OLMProfileInfo> fromValue(const ServerValue& value);

    static std::optional<OLMProfileType> type(int64_t rawValue);
};

} // namespace kx
