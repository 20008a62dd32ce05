/*
 * Parses a text into a UUID at construction, so an object that exists holds a parsed one, and
 * turns a list of such objects into plain UUIDs, with order and repeats kept.
 */
#include "Kx/Bluetooth/CBUUIDConvertible.hpp"

#include <stdexcept>

namespace kx {

CBUUIDConvertible::CBUUIDConvertible(std::string_view text) {
    auto uuid = platform::BleUuid::fromString(text);
    if (!uuid) {
        throw std::invalid_argument("Invalid UUID string: " + std::string(text));
    }
    uuid_ = *uuid;
}

std::optional<std::vector<platform::BleUuid>> CBUUIDRepresentations(const std::optional<CBUUIDConvertibles>& list) {
    if (!list || list->empty()) {
        return std::nullopt;
    }
    std::vector<platform::BleUuid> uuids;
    uuids.reserve(list->size());
    for (const auto& element : *list) {
        uuids.push_back(element.CBUUIDRepresentation());
    }
    return uuids;
}

} // namespace kx
