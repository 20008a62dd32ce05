#pragma once

#include "Platform/UserDefaults/RawRepresentable.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// How the manager treats a scan whose text was posted before.
enum class DuplicateScanFilter : int64_t {
    disabled = 0,
    onlyPostNewScans = 1,
    postAsNewAfterTimeout = 2,
};

std::string_view description(DuplicateScanFilter filter);
std::optional<DuplicateScanFilter> duplicateScanFilter(int64_t rawValue);
const std::array<DuplicateScanFilter, 3>& allDuplicateScanFilters();
// The descriptions in raw-value order, as the settings list them.
const std::array<std::string_view, 3>& duplicateScanFilterLabels();

}  // namespace tovo

template <>
struct platform::RawRepresentable<tovo::DuplicateScanFilter> {
    using RawValue = int64_t;
    static RawValue rawValue(tovo::DuplicateScanFilter value) { return static_cast<int64_t>(value); }
    static std::optional<tovo::DuplicateScanFilter> fromRawValue(RawValue raw) { return tovo::duplicateScanFilter(raw); }
};
