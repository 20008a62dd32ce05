#pragma once

#include "Platform/Core/Data.hpp"

#include <set>

namespace tovo {

// What one MIFARE Classic read asks for: the two configured keys, whole
// sectors and single blocks.
struct MifareClassicReadConfiguration {
    platform::Data keyA;
    platform::Data keyB;
    std::set<int> sectorNumbers;
    std::set<int> blockNumbers;

    friend bool operator==(const MifareClassicReadConfiguration&, const MifareClassicReadConfiguration&) = default;
};

}  // namespace tovo
