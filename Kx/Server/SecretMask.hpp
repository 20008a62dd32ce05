#pragma once

#include <string>
#include <string_view>

namespace kx {

// Hides the values of the settings that carry credentials in reply texts
// before they are logged, in their XML-RPC member and JSON forms.
class SecretMask {
public:
    static constexpr std::string_view mask = "*****";
    static std::string masked(std::string_view text);
};

} // namespace kx
