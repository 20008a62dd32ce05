#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovo {

// What a scan's main text holds.
enum class ScanDataType : int64_t { measure = 0, barcode, epc, csn, pac };

std::optional<ScanDataType> scanDataType(int64_t rawValue);

// The label texts by raw value; a client may replace them (one per case).
std::vector<std::string> scanDataTypeLabels();
void setScanDataTypeLabels(std::vector<std::string> labels);
// The current label; the empty text when a client stored a shorter list.
std::string description(ScanDataType type);

}  // namespace tovo
