#pragma once

#include <string>
#include <vector>

namespace kx {

// One named value of an uploaded record.
struct PersistDataPair {
    std::string header;
    std::string value;

    friend bool operator==(const PersistDataPair&, const PersistDataPair&) = default;
};

// The pairs in the caller's order; a header may repeat.
using PersistDataRecord = std::vector<PersistDataPair>;

} // namespace kx
