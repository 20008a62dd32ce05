// Seeded random interleavings of readings, commands and answers over every
// driver of the CommandDuringAReading rows (RandomInterleaving.hpp draws
// them and holds the rules a run must keep). The rows that still break them
// are listed, with their faults, at the top of RandomInterleaving.hpp.
//
// BRINDLE_RANDOM_INTERLEAVING_SEEDS=<first>:<count> runs other seeds;
// BRINDLE_RANDOM_INTERLEAVING_ALL=1 runs the listed rows too;
// BRINDLE_RANDOM_INTERLEAVING_LOG=1 prints each step between the driver's
// log lines.

#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/RandomInterleaving.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovo {
namespace random_interleaving_tests {
namespace {

using namespace random_interleaving;

constexpr uint32_t seeds = 200;
constexpr size_t actions = 24;
// Failing seeds shown in full; the others only by number.
constexpr size_t shown = 3;

class RandomInterleaving : public ::testing::TestWithParam<CommandRow> {};

TEST_P(RandomInterleaving, keepsEveryReadingAndEndsEveryCommandOnce) {
    const auto& row = GetParam();
    const char* all = std::getenv("BRINDLE_RANDOM_INTERLEAVING_ALL");
    if (auto fault = knownFault(row.name); fault && !(all && std::string(all) == "1")) {
        GTEST_SKIP() << "known fault: " << *fault;
    }
    uint32_t first = 1;
    uint32_t count = seeds;
    if (const char* range = std::getenv("BRINDLE_RANDOM_INTERLEAVING_SEEDS")) {
        char* rest = nullptr;
        first = static_cast<uint32_t>(std::strtoul(range, &rest, 10));
        count = *rest == ':' ? static_cast<uint32_t>(std::strtoul(rest + 1, nullptr, 10)) : 1;
    }
    const char* logging = std::getenv("BRINDLE_RANDOM_INTERLEAVING_LOG");
    const bool echo = logging && std::string(logging) == "1";
    if (echo) {
        setLogObserver([](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); });
    }
    std::vector<uint32_t> failing;
    double longest = 0;
    for (uint32_t seed = first; seed < first + count; ++seed) {
        SeededChoices choices(seed);
        if (echo) {
            std::fprintf(stderr, "[seed] %u\n", seed);
        }
        const auto report = Interleaving(row, choices, echo).go(actions);
        longest = std::max(longest, report.seconds);
        if (report.faults.empty()) {
            continue;
        }
        failing.push_back(seed);
        if (failing.size() <= shown) {
            std::string text;
            for (const auto& fault : report.faults) {
                text += "\n  " + fault;
            }
            ADD_FAILURE() << "seed " << seed << ":" << text << "\n  steps: " << report.steps;
        }
    }
    if (!failing.empty()) {
        std::string list;
        for (const auto seed : failing) {
            list += " " + std::to_string(seed);
        }
        ADD_FAILURE() << failing.size() << " of " << count << " seeds fail:" << list;
    }
    if (echo) {
        setLogObserver(nullptr);
    }
    RecordProperty("longestRunSeconds", std::to_string(longest));
}

INSTANTIATE_TEST_SUITE_P(Drivers, RandomInterleaving, ::testing::ValuesIn(command_during_a_reading::rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace random_interleaving_tests
}  // namespace tovo
