// Each driver on its own link, with the file logger installed: its peer
// sends 10 MiB without an end byte, then one reading. The figures that
// matter, per driver: how long after its last byte was handed to the link
// the reading reaches the scan delivery (goal under 1 s), how much the log
// folder grew (goal under 10 MB) and the process's peak resident memory
// (goal under 100 MB; run one driver per process, with
// --benchmark_filter=/<driver>/, for a peak of its own).

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Flood/FloodRig.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::Data;
using Clock = std::chrono::steady_clock;

constexpr size_t payloadSize = 10 * 1024 * 1024;

class RecordingManager : public tovo::DeviceManagerDelegate {
public:
    explicit RecordingManager(std::string awaited) : awaited_(std::move(awaited)) {
        queue = tovo::PostScanQueue::create([this](const auto& scan, const auto&) {
            if (scan->data() == awaited_) {
                delivered = Clock::now();
            } else {
                ++others;
            }
        });
    }
    std::shared_ptr<tovo::PostScanQueue> scanQueue() override { return queue; }
    std::shared_ptr<tovo::PostScanQueue> queue;
    std::optional<Clock::time_point> delivered;
    int others = 0;

private:
    std::string awaited_;
};

uintmax_t folderBytes(const std::filesystem::path& folder) {
    uintmax_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            total += entry.file_size();
        }
    }
    return total;
}

double peakResidentMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void silentPeerThenReading(benchmark::State& state, const tovo::peers::FloodRigMaker& maker) {
    char folderTemplate[] = "/tmp/silent-peer-bench-XXXXXX";
    if (!::mkdtemp(folderTemplate)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path folder(folderTemplate);
    // The console echo of every line is not what is measured here.
    std::fflush(stdout);
    const int savedStdout = ::dup(STDOUT_FILENO);
    std::freopen("/dev/null", "w", stdout);

    double readingSeconds = -1;
    uintmax_t logBytes = 0;
    int flooded = 0;
    std::string failure;
    for (auto _ : state) {
        auto logger = std::make_shared<kx::SimpleLogger>(folder);
        kx::setSharedLogger(logger);
        auto rig = maker.second();
        auto manager = std::make_shared<RecordingManager>(rig->posted());
        tovo::DeviceManagerDelegate::setShared(manager);
        if (auto connected = rig->connect(nullptr); !connected) {
            failure = "not connected: " + connected.error().description();
        } else {
            platform::testing::settle();
            const uintmax_t before = folderBytes(folder);
            Data flood = rig->floodStart();
            flood.append(Data(std::vector<uint8_t>(payloadSize - flood.size(), 'x')));
            rig->send(flood, nullptr);
            const auto sent = Clock::now();
            rig->send(rig->reading(), nullptr);
            platform::testing::runMainQueueUntil([&] { return manager->delivered.has_value(); }, 120.0);
            if (manager->delivered) {
                readingSeconds = std::chrono::duration<double>(*manager->delivered - sent).count();
            }
            flooded = manager->others;
            logger->flushCurrentFile();
            logBytes = folderBytes(folder) - before;
        }
        rig->close();
        rig.reset();
        tovo::DeviceManagerDelegate::setShared(nullptr);
        kx::setSharedLogger(nullptr);
    }
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    std::filesystem::remove_all(folder);
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    if (readingSeconds < 0) {
        state.SkipWithError("the reading never arrived");
        return;
    }
    state.counters["reading_s"] = readingSeconds;
    state.counters["log_MB"] = static_cast<double>(logBytes) / 1e6;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
    // Scans posted out of the flood: there should be none.
    state.counters["flood_scans"] = flooded;
    state.SetBytesProcessed(static_cast<int64_t>(payloadSize));
}

}  // namespace

int main(int argc, char** argv) {
    auto makers = tovo::peers::floodRigs();
    const auto pending = tovo::peers::pendingFloodRigs();
    makers.insert(makers.end(), pending.begin(), pending.end());
    for (const auto& maker : makers) {
        benchmark::RegisterBenchmark(("BM_SilentPeerThenReading/" + maker.first).c_str(),
                                     [maker](benchmark::State& state) { silentPeerThenReading(state, maker); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
