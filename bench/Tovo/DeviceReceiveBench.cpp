// Bytes to queued scans: CR-terminated 13-character barcodes pushed into a
// transport's buffer, cut, formatted and posted by a plain Device into the
// post-scan queue. The reference is cutting the same bytes into frames alone,
// so the ratio shows what the rest of the road costs on top of the split.

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Util/ScanFrames.hpp"
#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using platform::Data;

constexpr int barcodesPerChunk = 100;

Data barcodeChunk() {
    Data chunk;
    for (int i = 0; i < barcodesPerChunk; ++i) {
        std::string code = std::to_string(4006381333931LL + i);  // 13 digits
        chunk.append(code);
        chunk.append(uint8_t{0x0D});
    }
    return chunk;
}

class CountingManager : public tovo::DeviceManagerDelegate {
public:
    CountingManager() {
        queue = tovo::PostScanQueue::create([this](const auto&, const auto&) { ++delivered; });
    }
    std::shared_ptr<tovo::PostScanQueue> scanQueue() override { return queue; }
    std::shared_ptr<tovo::PostScanQueue> queue;
    int64_t delivered = 0;
};

void BM_BytesToQueuedScans(benchmark::State& state) {
    platform::testing::ManualClockScope clock;
    auto manager = std::make_shared<CountingManager>();
    tovo::DeviceManagerDelegate::setShared(manager);
    auto transport = tovo::peers::ScriptedTransport::create();
    auto device = tovo::Device::make<tovo::Device>("bench", std::nullopt, transport);
    const Data chunk = barcodeChunk();
    for (auto _ : state) {
        transport->receive(chunk);
        platform::testing::drainMainQueue();
        clock.advance(0.1);
    }
    if (manager->delivered != static_cast<int64_t>(state.iterations()) * barcodesPerChunk) {
        state.SkipWithError("scans went missing");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * barcodesPerChunk);
    tovo::DeviceManagerDelegate::setShared(nullptr);
}
BENCHMARK(BM_BytesToQueuedScans);

void BM_SplitFramesOnly(benchmark::State& state) {
    const Data chunk = barcodeChunk();
    for (auto _ : state) {
        auto split = tovo::getScans(chunk, std::nullopt, 0x0D, tovo::Device::baseTrimBytes());
        benchmark::DoNotOptimize(split);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * barcodesPerChunk);
}
BENCHMARK(BM_SplitFramesOnly);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    // A figure to track rather than a goal: formatting and posting each scan
    // should stay within a small multiple of cutting it out.
    reporter.compare("BM_BytesToQueuedScans", "BM_SplitFramesOnly", 10.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
