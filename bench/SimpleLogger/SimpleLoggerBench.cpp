// Lines per second through kxlog into a log file, beside spdlog with a file
// sink and a stdout sink writing lines of the same 200 bytes. Standard output
// goes to /dev/null while the lines are written.
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "bench/QuietStdout.hpp"

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

constexpr size_t kLineBytes = 200;

// Written by the two benchmarks and read by main after the run. The library may call a benchmark
// several times while it settles on an iteration count, so the rate of the last call is the one
// that stays; 0 means that the benchmark did not run.
double gKxlogRate = 0;
double gSpdlogRate = 0;

std::filesystem::path makeFolder(const char* stem) {
    // mkdtemp writes over the six X's in place, so the pattern has to be a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data());
}

// Message lengths that make each library's complete line kLineBytes long.
std::string kxlogMessage() {
    // "[HH:mm:ss.SSS] " + message padded to 80 + " | " + function + " (" + file + ": " + line + ")\n"
    const std::string tail = " | runScan (ScanController.cpp: 123)\n";
    // The prefix takes 15 characters and the tail 37, which leaves 200 - 15 - 37 = 148. That is
    // above 80, so the padding adds nothing. The tail must match the function, file name and line
    // number that BM_kxlog passes, or the lines are no longer 200 bytes.
    return std::string(kLineBytes - 15 - tail.size(), 'k');
}

// Gives 200 - 15 - 1 = 184 characters; the 15 holds only for the pattern set in BM_spdlog.
std::string spdlogMessage() {
    // "[HH:mm:ss.SSS] " + message + "\n"
    return std::string(kLineBytes - 15 - 1, 's');
}

// Converts to fractional seconds first, so 50,000 lines in 250 ms give 200,000 rather than a
// division by a truncated 0.
double linesPerSecond(int64_t lines, std::chrono::steady_clock::duration elapsed) {
    return static_cast<double>(lines) / std::chrono::duration<double>(elapsed).count();
}

void BM_kxlog(benchmark::State& state) {
    auto folder = makeFolder("kxlog-bench");
    auto message = kxlogMessage();
    int64_t lines = 0;
    std::chrono::steady_clock::duration elapsed{};
    {
        auto logger = std::make_shared<kx::SimpleLogger>(folder);
        kx::setSharedLogger(logger);
        QuietStdout quiet;
        // A separate clock, because the library's own timer stops with the loop and would leave
        // out the flush. It starts once the logger and the redirect are set up.
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            kx::kxlog(message, "/src/Brindle/ScanController.cpp", "runScan", 123);
            ++lines;
        }
        // Every line is in the file before the clock stops.
        logger->flushCurrentFile();
        elapsed = std::chrono::steady_clock::now() - start;
        // Cleared before the folder is removed below, so that no later line goes to a logger whose
        // folder is gone.
        kx::setSharedLogger(nullptr);
    }
    gKxlogRate = linesPerSecond(lines, elapsed);
    state.counters["lines_per_second"] = gKxlogRate;
    state.SetBytesProcessed(lines * static_cast<int64_t>(kLineBytes));
    std::filesystem::remove_all(folder);
}

void BM_spdlog(benchmark::State& state) {
    auto folder = makeFolder("spdlog-bench");
    auto message = spdlogMessage();
    int64_t lines = 0;
    std::chrono::steady_clock::duration elapsed{};
    {
        auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / "log.txt").string());
        auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        // Built directly: spdlog's factory functions register the name and throw if it is taken,
        // as it could be on a second call.
        spdlog::logger logger("bench", {file, console});
        logger.set_pattern("[%H:%M:%S.%e] %v");
        QuietStdout quiet;
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            logger.info(message);
            ++lines;
        }
        logger.flush();
        elapsed = std::chrono::steady_clock::now() - start;
    }
    gSpdlogRate = linesPerSecond(lines, elapsed);
    state.counters["lines_per_second"] = gSpdlogRate;
    state.SetBytesProcessed(lines * static_cast<int64_t>(kLineBytes));
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_kxlog)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_spdlog)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark filter can leave one rate at 0; no ratio is printed then, and nothing is divided
    // by zero.
    if (gKxlogRate > 0 && gSpdlogRate > 0) {
        std::cout << "kxlog/spdlog lines per second ratio: " << gKxlogRate / gSpdlogRate << std::endl;
    }
    return 0;
}
