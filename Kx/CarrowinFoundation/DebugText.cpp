/*
 * Turns a compiler type name into a short readable one. The name is demangled, loses its
 * anonymous-namespace markers, and is copied character by character with qualifiers cut off.
 */
#include "Kx/CarrowinFoundation/DebugText.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <string_view>

namespace carrowin {

std::string unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    // The name was copied above, so the buffer can go; free accepts null after a failed demangle.
    std::free(demangled);
    static constexpr std::string_view anonymous = "(anonymous namespace)::";
    for (size_t at = name.find(anonymous); at != std::string::npos; at = name.find(anonymous)) {
        name.erase(at, anonymous.size());
    }

    // Drop every "ns::" qualifier, also inside template arguments.
    std::string result;
    result.reserve(name.size());
    size_t segmentStart = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            // Cuts back to the current segment's start: "a::B<c::D>" goes "a", "", "B<", "B<c",
            // "B<", "B<D>".
            result.resize(segmentStart);
            ++i;
            continue;
        }
        result.push_back(c);
        if (c == '<' || c == ',' || c == ' ' || c == '(' || c == '*' || c == '&') {
            segmentStart = result.size();
        }
    }
    return result;
}

} // namespace carrowin
