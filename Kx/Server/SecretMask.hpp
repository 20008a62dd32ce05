#pragma once

#include <string>
#include <string_view>

namespace kx {

// Hides the values of the settings that carry credentials in reply texts
// before they are logged: an XML-RPC member by its name, in whatever layout
// the reply readers take (the value before the name, comments between, the
// name in CDATA, spaces in the tags), and a JSON member by its key, up to
// six JSON strings deep, however its quotes and backslashes were escaped.
class SecretMask {
public:
    static constexpr std::string_view mask = "*****";
    static std::string masked(std::string_view text);
};

} // namespace kx
