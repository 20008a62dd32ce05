#pragma once

#include "Platform/BleStack/BleAttribute.hpp"
#include "Platform/BleStack/BleUuid.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kx {

// Anything that names a GATT attribute: a UUID text (180F, 8 hex digits or
// the 36-character form), a UUID, or an attribute object. Converts on
// construction, so every call site of the layer takes any of them.
class CBUUIDConvertible {
public:
    // A text that is no UUID is a programming error, as on the platform the
    // layer was written for: it throws std::invalid_argument.
    CBUUIDConvertible(std::string_view text);
    CBUUIDConvertible(const char* text) : CBUUIDConvertible(std::string_view(text)) {}
    CBUUIDConvertible(const std::string& text) : CBUUIDConvertible(std::string_view(text)) {}
    CBUUIDConvertible(const platform::BleUuid& uuid) : uuid_(uuid) {}
    template <class A>
        requires std::is_base_of_v<platform::BleAttribute, A>
    CBUUIDConvertible(const std::shared_ptr<A>& attribute) : uuid_(attribute->uuid()) {}

    const platform::BleUuid& CBUUIDRepresentation() const { return uuid_; }

private:
    platform::BleUuid uuid_;
};

using CBUUIDConvertibles = std::vector<CBUUIDConvertible>;

// Absent for an absent or empty list: no filter.
std::optional<std::vector<platform::BleUuid>> CBUUIDRepresentations(const std::optional<CBUUIDConvertibles>& list);

} // namespace kx
