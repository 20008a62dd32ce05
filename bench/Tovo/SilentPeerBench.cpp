// A serial peer on a pseudo-terminal sends 10 MiB without the end byte, then
// "\rTAIL\r", to a generic serial device with the file logger installed. The
// figures that matter: how long after it was written TAIL reaches the scan
// delivery (goal under 1 s), how much the log folder grew (goal under
// 10 MB) and the process's peak resident memory (goal under 100 MB).

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Data;
using Clock = std::chrono::steady_clock;

constexpr size_t payloadSize = 10 * 1024 * 1024;

class RecordingManager : public tovo::DeviceManagerDelegate {
public:
    RecordingManager() {
        queue = tovo::PostScanQueue::create([this](const auto& scan, const auto&) {
            if (scan->data() == "TAIL") {
                tailDelivered = Clock::now();
            }
        });
    }
    std::shared_ptr<tovo::PostScanQueue> scanQueue() override { return queue; }
    std::shared_ptr<tovo::PostScanQueue> queue;
    std::optional<Clock::time_point> tailDelivered;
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

void BM_SilentPeerThenTail(benchmark::State& state) {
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

    double tailSeconds = -1;
    uintmax_t logBytes = 0;
    for (auto _ : state) {
        auto logger = std::make_shared<kx::SimpleLogger>(folder);
        kx::setSharedLogger(logger);
        auto manager = std::make_shared<RecordingManager>();
        tovo::DeviceManagerDelegate::setShared(manager);
        tovo::peers::SerialScannerPeer peer;
        auto transport = tovo::SerialPortTransport::create(peer.slavePath());
        auto device = tovo::Device::make<tovo::Device>("Generic Serial", std::nullopt, transport);
        std::optional<platform::Result<void>> opened;
        transport->connect([&](platform::Result<void> result) { opened = result; });
        platform::testing::runMainQueueUntil([&] { return opened.has_value(); });
        const uintmax_t before = folderBytes(folder);

        std::atomic<bool> written{false};
        Clock::time_point tailWritten;
        std::thread writer([&] {
            peer.write(Data(std::vector<uint8_t>(payloadSize, 'A')));
            peer.write(Data::fromString("\rTAIL\r"));
            tailWritten = Clock::now();
            written = true;
        });
        platform::testing::runMainQueueUntil([&] { return written && manager->tailDelivered.has_value(); }, 120.0);
        writer.join();
        if (manager->tailDelivered) {
            tailSeconds = std::chrono::duration<double>(*manager->tailDelivered - tailWritten).count();
        }
        logger->flushCurrentFile();
        logBytes = folderBytes(folder) - before;

        bool closed = false;
        transport->disconnect([&](platform::Result<void>) { closed = true; });
        platform::testing::runMainQueueUntil([&] { return closed; });
        tovo::DeviceManagerDelegate::setShared(nullptr);
        kx::setSharedLogger(nullptr);
    }
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    std::filesystem::remove_all(folder);
    if (tailSeconds < 0) {
        state.SkipWithError("TAIL never arrived");
        return;
    }
    state.counters["tail_s"] = tailSeconds;
    state.counters["log_MB"] = static_cast<double>(logBytes) / 1e6;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
    state.SetBytesProcessed(static_cast<int64_t>(payloadSize));
}
BENCHMARK(BM_SilentPeerThenTail)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
