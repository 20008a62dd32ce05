/*
 * Keeps the replaceable label texts for scan data types in one process-wide list, guarded by a
 * mutex.
 */
#include "Tovo/Sources/Scans/ScanDataType.hpp"

#include <mutex>

namespace tovo {

namespace {
std::mutex labelsMutex;
// Takes no lock itself, so callers must hold labelsMutex while they use the reference.
std::vector<std::string>& labels() {
    static std::vector<std::string> values{"Measure", "Barcode", "EPC", "CSN", "PAC"};
    return values;
}
}  // namespace

std::optional<ScanDataType> scanDataType(int64_t rawValue) {
    if (rawValue < 0 || rawValue > 4) {
        return std::nullopt;
    }
    return static_cast<ScanDataType>(rawValue);
}

std::vector<std::string> scanDataTypeLabels() {
    std::lock_guard lock(labelsMutex);
    // Returns a copy made under the lock, so later replacements do not affect the caller.
    return labels();
}

void setScanDataTypeLabels(std::vector<std::string> newLabels) {
    std::lock_guard lock(labelsMutex);
    labels() = std::move(newLabels);
}

std::string description(ScanDataType type) {
    std::lock_guard lock(labelsMutex);
    const auto index = static_cast<size_t>(type);
    return index < labels().size() ? labels()[index] : std::string();
}

}  // namespace tovo
