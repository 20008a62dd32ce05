#pragma once

#include "Platform/Core/Data.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// The three published MIFARE Classic keys a reader tries on a card whose
// keys it does not know. They are public constants of their roles, not
// secrets.
enum class MifareKey : uint8_t {
    // The factory transport key.
    default_ = 0,
    // Key A of the MIFARE application directory sectors.
    applicationDirectory = 1,
    // Public key A of NFC Forum NDEF sectors.
    nfcForum = 2,
};

std::optional<MifareKey> mifareKey(int64_t rawValue);
// The case name, for log lines ("default", "applicationDirectory", ...).
std::string_view keyName(MifareKey key);
// The six key bytes.
const platform::Data& keyData(MifareKey key);

}  // namespace tovo
