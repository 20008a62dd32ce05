// CRC-16/X.25 and CRC-32 throughput of our table-driven engine beside
// boost::crc_optimal over the same 1 MiB buffer, with the ratios printed.
#include "Kx/CarrowinFoundation/Crc.hpp"

#include <benchmark/benchmark.h>
#include <boost/crc.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Times two checksums in two implementations over one shared buffer and turns the throughputs into
// ratios. The buffer is filled on the first call from a fixed seed and only read afterwards, so
// the benchmarks and the later agreement check see the same bytes. The reporter collects each rate
// while the benchmarks run; main then compares the checksums, prints the ratios and sets the exit
// status by the agreement alone.
const std::vector<uint8_t>& buffer() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(1 << 20);
        std::mt19937 random(7);
        for (auto& x : b) {
            x = static_cast<uint8_t>(random());
        }
        return b;
    }();
    return bytes;
}

using BoostX25 = boost::crc_optimal<16, 0x1021, 0xFFFF, 0xFFFF, true, true>;

// The library divides this total by the measured time and reports it as "bytes_per_second", the
// counter the reporter below looks for. For 1,000 iterations the total is 1,048,576,000 bytes.
void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer().size()));
}

void BM_Ours_X25(benchmark::State& state) {
    // Fetched ahead of the loop, so filling the buffer on the first call is not timed.
    const auto& b = buffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(carrowin::Crc::calculate(carrowin::Crc::x25, b));
    }
    setBytes(state);
}

void BM_Boost_X25(benchmark::State& state) {
    const auto& b = buffer();
    for (auto _ : state) {
        // A new object for each pass starts from the initial value again; a reused one would carry
        // on from the previous checksum.
        BoostX25 crc;
        crc.process_bytes(b.data(), b.size());
        benchmark::DoNotOptimize(crc.checksum());
    }
    setBytes(state);
}

void BM_Ours_Crc32(benchmark::State& state) {
    const auto& b = buffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(carrowin::Crc::calculate(carrowin::Crc::crc32, b));
    }
    setBytes(state);
}

void BM_Boost_Crc32(benchmark::State& state) {
    const auto& b = buffer();
    for (auto _ : state) {
        boost::crc_32_type crc;
        crc.process_bytes(b.data(), b.size());
        benchmark::DoNotOptimize(crc.checksum());
    }
    setBytes(state);
}

BENCHMARK(BM_Ours_X25);
BENCHMARK(BM_Boost_X25);
BENCHMARK(BM_Ours_Crc32);
BENCHMARK(BM_Boost_Crc32);

// Keeps each benchmark's throughput so the ratios can follow the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Leaves out aggregates such as the mean and runs that failed. With repetitions, the
            // last run's rate replaces the earlier ones.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const auto it = run.counters.find("bytes_per_second");
                if (it != run.counters.end()) {
                    rates[run.benchmark_name()] = it->second.value;
                }
            }
        }
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Sanity: both sides must agree before their speeds mean anything.
    BoostX25 x25;
    x25.process_bytes(buffer().data(), buffer().size());
    boost::crc_32_type c32;
    c32.process_bytes(buffer().data(), buffer().size());
    const bool agree = x25.checksum() == carrowin::Crc::calculate(carrowin::Crc::x25, buffer()) &&
                       c32.checksum() == carrowin::Crc::calculate(carrowin::Crc::crc32, buffer());
    std::printf("results agree with boost::crc: %s\n", agree ? "yes" : "NO");

    for (const auto& [ours, theirs, label] : {std::tuple{"BM_Ours_X25", "BM_Boost_X25", "CRC-16/X.25"},
                                              std::tuple{"BM_Ours_Crc32", "BM_Boost_Crc32", "CRC-32"}}) {
        const auto a = reporter.rates.find(ours);
        const auto b = reporter.rates.find(theirs);
        // A benchmark left out by a filter has no rate, and its pair is passed over without a
        // line.
        if (a != reporter.rates.end() && b != reporter.rates.end() && b->second > 0) {
            // These are rates, not times, so above 1 means ours is faster: 1,500 MB/s against 500
            // MB/s prints 3.00x. A MB here is 1,000,000 bytes.
            std::printf("%s throughput ratio ours/boost: %.2fx (%.0f MB/s vs %.0f MB/s)\n", label,
                        a->second / b->second, a->second / 1e6, b->second / 1e6);
        }
    }
    return agree ? 0 : 1;
}
