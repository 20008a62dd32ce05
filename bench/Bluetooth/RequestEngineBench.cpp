// Requests per second through the peripheral request engine: each request
// takes the whole path (connect check, discovery shortcut, queue, stack
// call, answer on the main queue, completion) against a simulated
// peripheral that answers at once. A figure to track from run to run; there
// is no reference to compare with.

#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/BleStack/SimulatedScenarios.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using platform::BleWriteType;
using platform::Data;

// Times four kinds of request, issued in batches of this many and then completed together by
// draining the main queue. Each benchmark builds its own Bench and gives runBatches a callable
// that issues one request; the completions add their successes to a counter owned by runBatches.
// That counter is both the check that nothing went missing and the source of the items-per-second
// figure.
constexpr int requestsPerBatch = 1'000;

// A connected, fully discovered heart-rate monitor on a manual clock.
class Bench {
public:
    // The order matters: the simulated world becomes the current stack before the shared central
    // is set up, and the drain lets work queued by that setup run before the peripheral is looked
    // up. at(0) throws if the lookup finds nothing.
    Bench() {
        world_ = platform::SimulatedBleWorld::create(platform::BleManagerState::poweredOn);
        platform::BleStack::setCurrent(world_);
        kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
        platform::testing::drainMainQueue();
        device_ = world_->addDevice(platform::SimulatedScenarios::heartRateMonitor());
        peripheral_ = kx::Central::sharedInstance()->retrievePeripherals({device_->identifier()}).at(0);
        bool ready = false;
        // The completion writes to a local variable, so it has to run within the drain that
        // follows; if it has not, the program aborts.
        peripheral_->discoverDescriptors("2A37", "180D", [&](auto) { ready = true; });
        platform::testing::drainMainQueue();
        if (!ready) {
            std::abort();
        }
    }
    // The peripheral goes first, and the drain then runs whatever its release left on the main
    // queue while the simulated world is still the current stack.
    ~Bench() {
        peripheral_.reset();
        platform::testing::drainMainQueue();
        platform::BleStack::setCurrent(nullptr);
    }

    kx::Peripheral& peripheral() { return *peripheral_; }
    // Fires the request timers that have piled up, outside the timing.
    void flushTimers() { clock_.advance(10.5); }

private:
    // Declared first, so the manual clock is in place before the constructor body runs and is
    // destroyed after the other members.
    platform::testing::ManualClockScope clock_;
    std::shared_ptr<platform::SimulatedBleWorld> world_;
    std::shared_ptr<platform::SimulatedDevice> device_;
    std::shared_ptr<kx::Peripheral> peripheral_;
};

template <class Issue>
void runBatches(benchmark::State& state, Bench& bench, Issue issue) {
    int64_t completed = 0;
    for (auto _ : state) {
        for (int i = 0; i < requestsPerBatch; ++i) {
            issue(completed);
        }
        // The completions run here, inside the timing, so the figure covers whole requests and not
        // just their submission.
        platform::testing::drainMainQueue();
        state.PauseTiming();
        bench.flushTimers();
        state.ResumeTiming();
    }
    // A failed request adds 0, so it shows up here like a lost one: 50 iterations must give
    // exactly 50,000.
    if (completed != state.iterations() * requestsPerBatch) {
        state.SkipWithError("not every request completed");
    }
    state.SetItemsProcessed(completed);
}

void CharacteristicReads(benchmark::State& state) {
    Bench bench;
    runBatches(state, bench, [&](int64_t& completed) {
        bench.peripheral().readValue("2A38", "180D", [&completed](auto result) { completed += result ? 1 : 0; });
    });
}

void WritesWithResponse(benchmark::State& state) {
    Bench bench;
    const Data value{0x01, 0x02, 0x03, 0x04};
    runBatches(state, bench, [&](int64_t& completed) {
        bench.peripheral().writeValue("2A37", "180D", value, BleWriteType::withResponse,
                                      [&completed](auto result) { completed += result ? 1 : 0; });
    });
}

void WritesWithoutResponse(benchmark::State& state) {
    Bench bench;
    const Data value{0x01, 0x02, 0x03, 0x04};
    runBatches(state, bench, [&](int64_t& completed) {
        // A write without response must call its completion too, or the count in runBatches falls
        // short.
        bench.peripheral().writeValue("2A37", "180D", value, BleWriteType::withoutResponse,
                                      [&completed](auto result) { completed += result ? 1 : 0; });
    });
}

void RssiReads(benchmark::State& state) {
    Bench bench;
    runBatches(state, bench, [&](int64_t& completed) {
        bench.peripheral().readRSSI([&completed](auto result) { completed += result ? 1 : 0; });
    });
}

} // namespace

BENCHMARK(CharacteristicReads)->Unit(benchmark::kMillisecond);
BENCHMARK(WritesWithResponse)->Unit(benchmark::kMillisecond);
BENCHMARK(WritesWithoutResponse)->Unit(benchmark::kMillisecond);
BENCHMARK(RssiReads)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
