#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// The output format of a hexadecimal identifier.
enum class ScanDataFormat : int64_t {
    off = 0,
    ascii,
    hex,
    dec,
    decBytewise,
    rfidJournal2013,
    ndef,
    hexLowercase,
    unchanged,
};

std::optional<ScanDataFormat> scanDataFormat(int64_t rawValue);
// Compares upper-cased texts, so "hex (lowercase)" finds hexLowercase.
std::optional<ScanDataFormat> scanDataFormat(std::string_view text);
std::string_view description(ScanDataFormat format);

}  // namespace tovo
