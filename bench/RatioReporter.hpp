#pragma once

// Console output of Google Benchmark plus the ratios between named pairs of
// benchmarks of the same run, printed once all have run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // ours / reference of the time per iteration; the target is the largest
    // ratio that counts as good.
    void compare(std::string ours, std::string reference, double target) {
        pairs_.push_back({std::move(ours), std::move(reference), target});
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& pair : pairs_) {
            auto ours = times_.find(pair.ours);
            auto reference = times_.find(pair.reference);
            if (ours == times_.end() || reference == times_.end() || reference->second <= 0) {
                continue;
            }
            const double ratio = ours->second / reference->second;
            std::printf("ratio %s / %s = %.2fx (target <= %.2fx): %s\n", pair.ours.c_str(), pair.reference.c_str(),
                        ratio, pair.target, ratio <= pair.target ? "met" : "NOT met");
        }
    }

private:
    struct Pair {
        std::string ours;
        std::string reference;
        double target;
    };
    std::vector<Pair> pairs_;
    std::map<std::string, double> times_;
};

}  // namespace bench
