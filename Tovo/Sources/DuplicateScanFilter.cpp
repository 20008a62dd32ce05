/*
 * Maps the filter setting between raw numbers, enum values and display labels. The list of values
 * and the list of labels run in the same order, so one index serves both.
 */
#include "Tovo/Sources/DuplicateScanFilter.hpp"

namespace tovo {

std::string_view description(DuplicateScanFilter filter) {
    switch (filter) {
    case DuplicateScanFilter::disabled: return "Disabled";
    case DuplicateScanFilter::onlyPostNewScans: return "Only post new scans";
    case DuplicateScanFilter::postAsNewAfterTimeout: return "Post as new after timeout";
    }
    // Reached only by a value that is no enumerator, such as one cast from an unchecked number.
    return "Disabled";
}

std::optional<DuplicateScanFilter> duplicateScanFilter(int64_t rawValue) {
    // The bounds are the first and last raw values: 2 converts, 3 and -1 give none. A new
    // enumerator needs the upper bound raised, and an entry in both arrays.
    if (rawValue < 0 || rawValue > 2) {
        return std::nullopt;
    }
    return static_cast<DuplicateScanFilter>(rawValue);
}

const std::array<DuplicateScanFilter, 3>& allDuplicateScanFilters() {
    static const std::array<DuplicateScanFilter, 3> all{
        DuplicateScanFilter::disabled, DuplicateScanFilter::onlyPostNewScans, DuplicateScanFilter::postAsNewAfterTimeout};
    return all;
}

const std::array<std::string_view, 3>& duplicateScanFilterLabels() {
    static const std::array<std::string_view, 3> labels{description(DuplicateScanFilter::disabled),
                                                        description(DuplicateScanFilter::onlyPostNewScans),
                                                        description(DuplicateScanFilter::postAsNewAfterTimeout)};
    return labels;
}

}  // namespace tovo
