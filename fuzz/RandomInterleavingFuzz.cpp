// The randomized interleavings of Tovo/Tests/RandomInterleaving.hpp with the
// input's bytes as the choices: the first picks the driver, the rest draw
// the readings, arrivals, commands and answers. A run that breaks the rules
// prints its faults and steps and aborts.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Tests/RandomInterleaving.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The rows without a known fault.
const std::vector<tovo::command_during_a_reading::CommandRow>& fuzzedRows() {
    static const auto rows = [] {
        std::vector<tovo::command_during_a_reading::CommandRow> kept;
        for (auto& row : tovo::command_during_a_reading::rows()) {
            if (!tovo::random_interleaving::knownFault(row.name)) {
                kept.push_back(std::move(row));
            }
        }
        return kept;
    }();
    return rows;
}

}  // namespace

BRINDLE_FUZZ_TARGET(random_interleaving)(const uint8_t* bytes, size_t size) {
    const auto& rows = fuzzedRows();
    if (size == 0 || rows.empty()) {
        return 0;
    }
    const auto& row = rows[bytes[0] % rows.size()];
    tovo::random_interleaving::ByteChoices choices(bytes + 1, size - 1);
    // Each step takes at least one byte: the input bounds the run.
    const auto report = tovo::random_interleaving::Interleaving(row, choices).go(size);
    if (!report.faults.empty()) {
        std::fprintf(stderr, "%s:\n", row.name);
        for (const auto& fault : report.faults) {
            std::fprintf(stderr, "  %s\n", fault.c_str());
        }
        std::fprintf(stderr, "  steps: %s\n", report.steps.c_str());
        std::abort();
    }
    return 0;
}
