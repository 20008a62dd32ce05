#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>

namespace carrowin {

// The run-time type name of a C++ type without namespaces or template
// arguments' namespaces ("carrowin::Foo<int>" reads "Foo<int>").
std::string unqualifiedTypeName(const std::type_info& type);

// How a value prints itself in logs when it has no log form of its own: its
// debugDescription() or description() member, else its stream output, else
// its type name and address.
template <class T>
std::string debugText(const T& value) {
    if constexpr (requires { { value.debugDescription() } -> std::convertible_to<std::string>; }) {
        return std::string(value.debugDescription());
    } else if constexpr (requires { { value.description() } -> std::convertible_to<std::string>; }) {
        return std::string(value.description());
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (requires(std::ostream& os) { os << value; }) {
        std::ostringstream stream;
        stream << value;
        return stream.str();
    } else {
        std::ostringstream stream;
        stream << unqualifiedTypeName(typeid(value)) << " @" << static_cast<const void*>(&value);
        return stream.str();
    }
}

} // namespace carrowin
