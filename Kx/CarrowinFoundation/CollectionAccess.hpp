#pragma once

#include <cstdint>
#include <iterator>
#include <optional>

namespace carrowin {

// A new map with every entry of `lhs`, then every entry of `rhs` set into
// it: the right side wins on equal keys.
template <class Map>
Map merging(const Map& lhs, const Map& rhs) {
    Map result = lhs;
    for (const auto& [key, value] : rhs) {
        result.insert_or_assign(key, value);
    }
    return result;
}

// Sets every entry of `rhs` into `lhs` (right side wins).
template <class Map>
void mergeInto(Map& lhs, const Map& rhs) {
    for (const auto& [key, value] : rhs) {
        lhs.insert_or_assign(key, value);
    }
}

// The element at `index`, or absent outside the collection (negative
// indices included); never a range error.
template <class Collection>
auto safeElement(const Collection& collection, int64_t index)
    -> std::optional<std::decay_t<decltype(*std::begin(collection))>> {
    if (index < 0 || static_cast<uint64_t>(index) >= static_cast<uint64_t>(std::size(collection))) {
        return std::nullopt;
    }
    return *std::next(std::begin(collection), index);
}

template <class Collection>
bool isNotEmpty(const Collection& collection) {
    return !std::empty(collection);
}

} // namespace carrowin
